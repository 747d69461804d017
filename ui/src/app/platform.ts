export interface PlatformInfo {
  macos: boolean
  windows: boolean
  linux: boolean
}

export function detectPlatform(userAgent: string): PlatformInfo {
  return {
    macos: userAgent.includes('OS X'),
    windows: userAgent.includes('Windows'),
    linux: userAgent.includes('Linux'),
  }
}

let detected: PlatformInfo | undefined

// The operating-system family of this web view, read once from its
// user-agent text.
export function platformInfo(): PlatformInfo {
  detected ??= detectPlatform(typeof navigator === 'undefined' ? '' : navigator.userAgent)
  return detected
}
