#pragma once
// Entry of the browser mode: `keyvale --serve [--port N] [--token T] [--open]`.
namespace shell::web {

// Parses the options, binds 127.0.0.1, prints the one line with the address
// to open (token included), runs the core until `quit` or a signal, and
// returns the exit status. A taken port or a bad argument returns non-zero
// after saying why on stderr.
int serve_main(int argc, char** argv);

}  // namespace shell::web
