// Hands bytes to the browser as a file download. The desktop window's web
// view offers the same download for a link to a Blob.
export function saveBytes(bytes: Uint8Array, name: string): void {
  // A view over the same memory, typed as the Blob wants it (no copy).
  const part = bytes.buffer instanceof ArrayBuffer ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength) : bytes.slice()
  const url = URL.createObjectURL(new Blob([part], { type: 'application/octet-stream' }))
  const link = document.createElement('a')
  link.href = url
  link.download = name
  link.style.display = 'none'
  document.body.appendChild(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(url), 60_000)
}
