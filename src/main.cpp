// Process entry: picks the backend, assembles the core and runs the event loop.
//
//   keyvale                 the desktop window (needs a display)
//   keyvale --serve [...]   the page in a browser over loopback
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "app/identity.hpp"

#ifdef KEYVALE_WITH_GTK
#include <gtk/gtk.h>

#include "shell/gtk/gtk_shell.hpp"
#endif
#ifdef KEYVALE_WITH_WEB
#include "shell/web/web_main.hpp"
#endif

namespace {

std::string xdg_dir(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/" + fallback;
}

bool wants_serve(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--serve") == 0) return true;
    return false;
}

#ifdef KEYVALE_WITH_GTK
int run_desktop(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "Keyvale needs a display for its window; run `keyvale --serve` to use it in a browser.\n");
        return 1;
    }
    std::string data = xdg_dir("XDG_DATA_HOME", ".local/share") + "/" + app::kIdentifier;
    std::string cache = xdg_dir("XDG_CACHE_HOME", ".cache") + "/" + app::kIdentifier;
    shell::gtk::GtkOptions options;
    options.title = app::kProductName;
    options.data_dir = data + "/webdata";
    options.cache_dir = cache + "/webcache";
    shell::gtk::GtkShell shell(options);
    app::App core(shell);
    shell.attach(core);
    shell.remove_native_frame();  // the page draws its own title bar
    return shell.run();
}
#endif

}  // namespace

int main(int argc, char** argv) {
    pthread_setname_np(pthread_self(), "main");
    if (wants_serve(argc, argv)) {
#ifdef KEYVALE_WITH_WEB
        return shell::web::serve_main(argc, argv);
#else
        std::fprintf(stderr, "this build has no browser mode\n");
        return 1;
#endif
    }
#ifdef KEYVALE_WITH_GTK
    return run_desktop(argc, argv);
#else
    std::fprintf(stderr, "this build has no desktop window; run `keyvale --serve`\n");
    return 1;
#endif
}
