// The desktop program, started as `keyvale` starts it (on the XDG folders of
// the environment), with its home view driven through its own form as a user
// would, for tests that kill it from outside.
//
//   host_saver list                 prints what the home view lists, then exits
//   host_saver save PREFIX COUNT    prints the list, then saves the hosts
//                                   PREFIX-1 … PREFIX-COUNT one after another
//
// Every line is flushed as it is printed:
//   listed NAME       a host the home view lists after the start (all the
//                     store holds: the list is printed once it matches it)
//   saving NAME       the form was filled and its save button pressed
//   confirmed NAME    the saved list shows NAME: the save went through
//   error TEXT        an error notice, or what went wrong driving the page
// It ends with status 0 once all is done, 1 after an error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "app/desktop/desktop_program.hpp"
#include "gtk_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using gtk_test::run_js;
using gtk_test::spin_until;

// One line of output; a text of several lines is joined into one.
void say(const std::string& what, std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    std::printf("%s %s\n", what.c_str(), text.c_str());
    std::fflush(stdout);
}

// A JavaScript string literal of `text` (names here are plain ASCII).
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The error notices on screen, one per line; empty when there are none.
std::string error_notices(void* view) {
    return run_js(view,
                  "return [...document.querySelectorAll('.n-message--error-type .n-message__content')]"
                  ".map(n => n.textContent.trim()).join('\\n');")
        .value_or("");
}

// The names in the home view's saved list, one per line.
std::string listed_names(void* view) {
    return run_js(view,
                  "return [...document.querySelectorAll('.host-tabs [data-host]')]"
                  ".map(n => n.textContent).join('\\n');")
        .value_or("");
}

// Whether the home view shows the store's whole list: the names it lists are
// those of the stored records, in order. The page opens (or first creates)
// its database as it starts; this read waits for that, so it never creates
// the database ahead of the page, and a database that can't be opened never
// counts as an empty list.
bool list_matches_store(void* view) {
    return run_js(view, R"(
        const listed = [...document.querySelectorAll('.host-tabs [data-host]')].map(n => n.textContent);
        const known = await indexedDB.databases();
        if (!known.some(d => d.name === 'org.keyvale.app' && d.version >= 1)) return 'false';
        const names = await new Promise((resolve, reject) => {
          const open = indexedDB.open('org.keyvale.app');
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const db = open.result;
            if (!db.objectStoreNames.contains('hosts')) { db.close(); reject(new Error('no store of hosts')); return; }
            const all = db.transaction('hosts').objectStore('hosts').getAll();
            all.onsuccess = () => { db.close(); resolve(all.result.map(r => String(r.name))); };
            all.onerror = () => { db.close(); reject(all.error); };
          };
        });
        return String(JSON.stringify(names) === JSON.stringify(listed));
    )") == "true";
}

// Fills the form of a new host and presses its save button, with the DOM
// events a user's typing and click send. The form must be a new one (it is
// emptied after each save), or the save would change a stored host.
bool fill_and_save(void* view, const std::string& name) {
    return run_js(view, R"(
        if (document.querySelector('[data-action=connect]')) return 'not a new host';
        const values = {name: )" + quoted(name) + R"(, host: '127.0.0.1', port: '6379', password: 'pw-' + )" +
                            quoted(name) + R"(};
        for (const [field, value] of Object.entries(values)) {
          const input = document.querySelector(`[data-field=${field}] input`);
          if (!input || input.value !== '') return 'the form is not empty';
          input.focus();
          input.value = value;
          input.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertText', data: value}));
          input.dispatchEvent(new Event('change', {bubbles: true}));
        }
        document.querySelector('[data-action=save]').click();
        return 'pressed';
    )") == "pressed";
}

// The form is empty and ready for a new host.
bool form_ready(void* view) {
    return run_js(view, R"(
        if (document.querySelector('[data-action=connect]')) return 'no';
        const inputs = ['name', 'host', 'port', 'password'].map(f => document.querySelector(`[data-field=${f}] input`));
        return inputs.every(i => i && i.value === '') ? 'yes' : 'no';
    )") == "yes";
}

// How a save ended: "confirmed" once the saved list shows the host, the
// text of an error notice, or nothing while it is still under way.
std::string save_outcome(void* view, const std::string& name) {
    return run_js(view, R"(
        const errors = [...document.querySelectorAll('.n-message--error-type .n-message__content')];
        if (errors.length) return errors.map(n => n.textContent.trim()).join('\n');
        const names = [...document.querySelectorAll('.host-tabs [data-host]')].map(n => n.textContent);
        return names.includes()" + quoted(name) + R"() ? 'confirmed' : '';
    )").value_or("the page did not answer");
}

[[noreturn]] void finish(int status) {
    // As the program does: no wait for the web processes' orderly end.
    std::fflush(nullptr);
    _exit(status);
}

int run(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (!(mode == "list" && argc == 2) && !(mode == "save" && argc == 4)) {
        std::fprintf(stderr, "usage: host_saver list | host_saver save PREFIX COUNT\n");
        return 2;
    }
    auto program = app::desktop::start({argv[0]});
    if (!program) {
        say("error", program.error().reason);
        return 1;
    }
    void* view = (*program)->shell().native_view("main");
    auto home_shown = [&] {
        return run_js(view, "return String(!!document.querySelector('[data-view=home]'));") == "true";
    };
    if (!spin_until(home_shown, 30s)) {
        say("error", "the home view did not appear");
        finish(1);
    }
    // Notices close by themselves after a few seconds: they are looked for
    // all along.
    std::string errors;
    bool complete = spin_until([&] {
        errors = error_notices(view);
        return !errors.empty() || list_matches_store(view);
    }, 15s);
    if (errors.empty()) errors = error_notices(view);
    std::istringstream names(listed_names(view));
    for (std::string name; std::getline(names, name);) say("listed", name);
    if (!errors.empty()) {
        say("error", errors);
        finish(1);
    }
    if (!complete) {
        say("error", "the home view does not list the stored hosts");
        finish(1);
    }
    if (mode == "list") finish(0);

    const std::string prefix = argv[2];
    const int total = std::atoi(argv[3]);
    for (int i = 1; i <= total; ++i) {
        const std::string name = prefix + "-" + std::to_string(i);
        if (!spin_until([&] { return form_ready(view); }, 10s)) {
            say("error", "the form was not emptied for a new host");
            finish(1);
        }
        if (!fill_and_save(view, name)) {
            say("error", "could not fill the form for " + name);
            finish(1);
        }
        say("saving", name);
        std::string outcome;
        spin_until([&] { return !(outcome = save_outcome(view, name)).empty(); }, 10s);
        if (outcome != "confirmed") {
            say("error", outcome.empty() ? name + " did not appear in the list" : outcome);
            finish(1);
        }
        say("confirmed", name);
    }
    finish(0);
}

}  // namespace

int main(int argc, char** argv) { finish(run(argc, argv)); }
