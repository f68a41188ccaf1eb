// marlin-console: the update station driven from a terminal, for Linux and automation.
//
//   marlin-console show                           the dialog's start state
//   marlin-console read --item address            Read one identity item
//   marlin-console update --image fw.xuv          a firmware update
// Common options: --transport usb|trb (the transport selector), --workdir DIR (the
// start-up directory: configuration database and update records).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>
#include <unistd.h>

#include "console_dialog.h"
#include "dialog_template.h"
#include "marlin_app.h"
#include "marlin_dlg.h"
#include "platform.h"

using namespace station;

namespace {

const std::map<std::string, int> kItemIndex = {
    {"name", 0}, {"device name", 0}, {"address", 1}, {"device address", 1}, {"version", 2},
    {"software version", 2}, {"trim", 3}, {"key", 4}, {"Feature Key", 4},
};

const char* KindName(ControlKind kind)
{
    switch (kind) {
    case ControlKind::PushButton: return "button";
    case ControlKind::Edit: return "edit";
    case ControlKind::Static: return "label";
    case ControlKind::ComboBox: return "selector";
    }
    return "";
}

void PrintState(ConsoleDialog& dialog)
{
    std::printf("%s\n", MainDialogTemplate().caption);
    for (const ControlTemplate& control : MainDialogTemplate().controls) {
        ControlState state = dialog.Control(control.id);
        if (!state.visible) continue;
        std::string text = state.text;
        if (control.kind == ControlKind::PushButton) text = control.text;
        std::printf("  %-8s %4d  %-10s \"%s\"\n", KindName(control.kind), control.id, state.enabled ? "enabled" : "disabled",
                    GbkForDisplay(text).c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Headset firmware update station (console)"};
    std::string transport = "usb";
    std::string workdir;
    app.add_option("--transport", transport, "debug transport: usb or trb")->check(CLI::IsMember({"usb", "trb"}));
    app.add_option("--workdir", workdir, "start-up directory of the station");
    app.require_subcommand(1);

    CLI::App* show = app.add_subcommand("show", "show the dialog's start state");
    CLI::App* read = app.add_subcommand("read", "read one identity item of the headset");
    std::string item = "address";
    read->add_option("--item", item, "name, address, version, trim or key")->check(CLI::IsMember(kItemIndex));
    CLI::App* update = app.add_subcommand("update", "re-flash the headset, keeping its identity");
    std::string image;
    update->add_option("--image", image, "firmware image (.xuv)")->required();
    int repeat = 1;
    update->add_option("--repeat", repeat, "press update this many times, one run after the other")
        ->check(CLI::Range(1, 100));

    CLI11_PARSE(app, argc, argv);

    if (!workdir.empty() && !platform::ChangeDirectory(workdir)) {
        std::fprintf(stderr, "cannot change to %s\n", workdir.c_str());
        return 2;
    }

    ConsoleDialog dialog(stdout, isatty(STDIN_FILENO) != 0);
    int exitStatus = 0;
    dialog.AddCommand([&](CMarlinDlg& dlg) {
        dialog.SetComboSelection(kIdTransportSelector, transport == "usb" ? 0 : 1);
        if (show->parsed()) {
            PrintState(dialog);
        } else if (read->parsed()) {
            dialog.SetComboSelection(kIdItemSelector, kItemIndex.at(item));
            exitStatus = dlg.OnReadItem() ? 0 : 1;
        } else if (update->parsed()) {
            dialog.SetNextChosenFile(true, image);
            dlg.OnLoadFile();
        }
    });
    for (int run = 0; update->parsed() && run < repeat; ++run) {
        dialog.AddCommand([&, run](CMarlinDlg& dlg) {
            if (run > 0) std::printf("--- update pressed again\n");
            dlg.OnUpdate();
        });
    }
    CMarlinApp().InitInstance(dialog);
    if (update->parsed()) exitStatus = dialog.Control(kIdStatusBox).text == "PASS" ? 0 : 1;
    return exitStatus;
}
