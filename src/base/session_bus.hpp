#pragma once
// Whether this process has a D-Bus session bus to talk to: the bus address
// is set (and not empty), or a socket sits at $XDG_RUNTIME_DIR/bus, where a
// per-user bus listens. Asked before any library touches the session bus,
// because GLib would otherwise try to start a bus of its own through
// dbus-launch, which is not ours to do. A file at that path that is not a
// socket is no bus. Reads the environment and the file system only.
namespace base {

bool session_bus_present();

}  // namespace base
