/*
 * Builds marlin-console's command line with CLI11 from the kCommands table, turns the one parsed
 * subcommand into a queue of presses on the station's dialog, and runs that dialog to an exit
 * status. RunConsole parses into one shared Settings, fills a missing --value from standard input,
 * makes the image path absolute and changes to the work directory. It then queues a first step
 * that picks the transport and station name, lets the parsed command queue its own steps, and
 * hands the ConsoleDialog to CMarlinApp. The steps capture RunConsole's locals by reference, and
 * Session.succeeded, as the steps leave it, decides between exit status 0 and 1.
 */
#include "console_commands.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "console_dialog.h"
#include "dialog_template.h"
#include "marlin_app.h"
#include "marlin_dlg.h"
#include "platform.h"
#include "identity_items.h"

namespace station {

namespace {

// What every subcommand's options write into; the defaults hold when an option is absent, so read
// without --item reads the address and update without --repeat presses once.
struct Settings {
    std::string transport = "usb";
    std::string workdir;
    std::string station;
    bool json = false;
    std::string item = "address";
    std::string value;
    std::string image;
    int repeat = 1;
};

// One command's run: what it presses, one step after the other, each once the workers
// of the step before have ended, and whether the station reported success.
struct Session {
    // References to RunConsole's locals, which stay alive until the queued steps that capture this
    // Session have run inside InitInstance.
    Settings& settings;
    ConsoleDialog& dialog;
    ConsoleOutput& output;
    // Stays false unless a step sets it, and RunConsole then returns kConsoleFailed.
    bool succeeded = false;
};

// One row of kCommands: name and description become a CLI11 subcommand, addOptions binds its
// options to the shared Settings, and press queues its steps on the dialog once parsing is done.
struct ConsoleCommand {
    const char* name;
    const char* description;
    const char* example;
    void (*addOptions)(CLI::App& command, Settings& settings);
    void (*press)(Session& session);
};

// Both spellings of each item, its console name and its dialog label, so --item accepts either;
// with writableOnly, items without a write operation are left out.
std::vector<std::string> ItemNames(bool writableOnly)
{
    std::vector<std::string> names;
    for (const IdentityItem& item : IdentityItems()) {
        if (writableOnly && !item.write) continue;
        names.push_back(item.consoleName);
        names.push_back(item.label);
    }
    return names;
}

// Only the console names, comma-separated, for the option's help; labels are accepted but not
// listed, so items a and b give "a, b".
std::string ItemHelp(bool writableOnly)
{
    std::string help;
    for (const IdentityItem& item : IdentityItems())
        if (!writableOnly || item.write) help += std::string(help.empty() ? "" : ", ") + item.consoleName;
    return help;
}

// Selects the item's entry in the item selector, as the operator picks it.
void SelectItem(ConsoleDialog& dialog, const std::string& name)
{
    const IdentityItem* item = FindIdentityItem(name);
    // Each selector entry carries an item identifier as its data; the entry matching the named
    // item is selected by its position, and an unknown name selects nothing, leaving the selection
    // as it was.
    std::vector<std::pair<std::string, intptr_t>> entries = dialog.Control(kIdItemSelector).entries;
    for (size_t i = 0; i < entries.size(); ++i)
        if (item && entries[i].second == item->item) dialog.SetComboSelection(kIdItemSelector, static_cast<int>(i));
}

// The word shown for a control's kind in show's listing; the empty string comes back only for a
// value outside the four kinds.
const char* KindName(ControlKind kind)
{
    switch (kind) {
    case ControlKind::kPushButton: return "button";
    case ControlKind::kEdit: return "edit";
    case ControlKind::kStatic: return "label";
    case ControlKind::kComboBox: return "selector";
    }
    return "";
}

// Queues a single step, which runs after OnInitDialog, so the listing is the start state; push
// buttons show their template caption, other visible controls their current text.
void ShowState(Session& session)
{
    session.dialog.AddCommand([&session](CMarlinDlg&) {
        session.output.Caption(MainDialogTemplate().caption);
        for (const ControlTemplate& control : MainDialogTemplate().controls) {
            ControlState state = session.dialog.Control(control.id);
            if (!state.visible) continue;
            std::string text = control.kind == ControlKind::kPushButton ? control.text : state.text;
            session.output.ControlState(control.id, KindName(control.kind), state.enabled, text);
        }
        session.succeeded = true;
    });
}

// The subcommands in the order help and the examples list them; their press functions only queue
// lambdas, which read session.settings when they run, after standard input and the image path have
// been filled in.
const ConsoleCommand kCommands[] = {
    {"show", "show the dialog's start state", "show", [](CLI::App&, Settings&) {}, ShowState},
    {"read", "Read: show one identity item of the headset", "read --item address",
     [](CLI::App& command, Settings& settings) {
         command.add_option("--item", settings.item, ItemHelp(false))->check(CLI::IsMember(ItemNames(false)));
     },
     [](Session& session) {
         // The item is selected before the handler runs, as the operator picks it before pressing
         // Read; the handler's result is the command's success.
         session.dialog.AddCommand([&session](CMarlinDlg& dlg) {
             SelectItem(session.dialog, session.settings.item);
             session.succeeded = dlg.OnReadItem();
         });
     }},
    {"write", "Write: write one identity item, the value typed into the message view",
     "write --item trim --value \"26;-3\"",
     [](CLI::App& command, Settings& settings) {
         // Only writable items pass this check, so asking to write any other item is a parse error
         // with status 2.
         command.add_option("--item", settings.item, ItemHelp(true))->required()->check(CLI::IsMember(ItemNames(true)));
         command.add_option("--value", settings.value,
                            "the value, as Read shows it; without it, one line read from standard input "
                            "(the way to give the licence key: a command line is visible to every user)");
     },
     [](Session& session) {
         session.dialog.AddCommand([&session](CMarlinDlg& dlg) {
             SelectItem(session.dialog, session.settings.item);
             // Typed rather than set, so ConsoleDialog does not echo the value, which may be the
             // licence key.
             session.dialog.TypeText(kIdMessageView, session.settings.value);
             session.succeeded = dlg.OnWriteItem();
         });
     }},
    {"test", "Test: put the chip into Bluetooth device-under-test mode (the connection stays open)", "test",
     [](CLI::App&, Settings&) {},
     [](Session& session) {
         session.dialog.AddCommand([&session](CMarlinDlg& dlg) { session.succeeded = dlg.OnDutTest(); });
     }},
    {"probe", "the OK command: read the device name and address, and tell left from right earbud", "probe",
     [](CLI::App&, Settings&) {},
     [](Session& session) {
         session.dialog.AddCommand([&session](CMarlinDlg& dlg) { session.succeeded = dlg.OnProbeIdentity(); });
     }},
    {"audioloop", "AudioLoop: the button's handler does nothing on this station", "audioloop",
     [](CLI::App&, Settings&) {},
     [](Session& session) {
         // Success is set in any case, as the handler reports nothing back.
         session.dialog.AddCommand([&session](CMarlinDlg& dlg) {
             dlg.OnAudioLoop();
             session.succeeded = true;
         });
     }},
    {"update", "Load file and update: re-flash the headset, keeping its identity",
     "update --image build/demo/firmware.xuv --repeat 2",
     [](CLI::App& command, Settings& settings) {
         command.add_option("--image", settings.image, "firmware image (.xuv)")->required();
         command.add_option("--repeat", settings.repeat, "press update this many times, one run after the other")
             ->check(CLI::Range(1, 100));
     },
     [](Session& session) {
         // The first step answers the open-file dialog in advance with the absolute image path and
         // loads it; it is queued before any update run.
         session.dialog.AddCommand([&session](CMarlinDlg& dlg) {
             session.dialog.SetNextChosenFile(true, session.settings.image);
             dlg.OnLoadFile();
         });
         // One step per repeat, each started only when the previous run's workers have ended, so
         // --repeat 2 presses update twice in turn; runs after the first get a press line, the
         // first needs none.
         for (int run = 0; run < session.settings.repeat; ++run) {
             session.dialog.AddCommand([&session, run](CMarlinDlg& dlg) {
                 if (run > 0) session.output.Press(kIdUpdateButton, "update");
                 dlg.OnUpdate();
             });
         }
         // Once the last run's worker has ended.
         session.dialog.AddCommand(
             [&session](CMarlinDlg&) { session.succeeded = session.dialog.Control(kIdStatusBox).text == "PASS"; });
     }},
};

// The help footer: the exit-status rules, one example line per command, and one line showing the
// global options together.
std::string Examples()
{
    std::string text =
        "Commands press what an operator presses on the dialog; exit status 0 when the station\n"
        "reports success (an item shown or written, the chip in test mode, PASS), 1 when it\n"
        "reports a failure, 2 for a command line it does not take.\n\nExamples:\n";
    for (const ConsoleCommand& command : kCommands)
        text += std::string("  marlin-console --workdir build/demo ") + command.example + "\n";
    text += "  marlin-console --workdir build/demo --transport usb --json update --image build/demo/firmware.xuv\n";
    return text;
}

}  // namespace

int RunConsole(int argc, const char* const* argv, std::FILE* out, std::FILE* err, bool terminal)
{
    Settings settings;
    CLI::App app{"Headset firmware update station (console)"};
    app.add_option("--transport", settings.transport, "debug transport: usb or trb")
        ->check(CLI::IsMember({"usb", "trb"}));
    app.add_option("--workdir", settings.workdir,
                   "start-up directory of the station: holds hydracore_config.sdb, gets BT_Update_Log");
    app.add_option("--station", settings.station,
                   "the station's name in its run records (BT_Update_Runs); default: MARLIN_STATION_NAME, "
                   "else the computer's name");
    app.add_flag("--json", settings.json,
                 "one JSON object a line for each message-view line, status change and message box");
    // Exactly one subcommand must be given; none or two make a parse error reported with status 2.
    app.require_subcommand(1);
    app.footer(Examples());
    // Each subcommand paired with its table row, so that after parsing the parsed one's press can
    // be called.
    std::vector<std::pair<CLI::App*, const ConsoleCommand*>> subcommands;
    for (const ConsoleCommand& command : kCommands) {
        CLI::App* sub = app.add_subcommand(command.name, command.description);
        command.addOptions(*sub, settings);
        subcommands.emplace_back(sub, &command);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream shown, problem;
        // CLI11 gives status 0 for --help and its like, writing the help to shown; any real parse
        // error gives nonzero and becomes kConsoleUsage.
        int status = app.exit(e, shown, problem);
        std::fputs(shown.str().c_str(), out);
        std::fputs(problem.str().c_str(), err);
        return status == 0 ? kConsoleSucceeded : kConsoleUsage;
    }

    // A value to write that is not on the command line is the first line of standard
    // input, so that a secret such as the licence key never shows in the process list.
    for (const auto& [sub, command] : subcommands) {
        // Only a parsed subcommand that has a --value option and was given none reads standard
        // input; in kCommands that is write alone.
        if (!sub->parsed() || sub->get_option_no_throw("--value") == nullptr || sub->count("--value") > 0) continue;
        if (!std::getline(std::cin, settings.value)) {
            std::fprintf(err, "marlin-console: %s: no --value given and nothing on standard input\n", command->name);
            return kConsoleUsage;
        }
        // Input ending in CR LF keeps no trailing CR: "26;-3\r" becomes "26;-3".
        if (!settings.value.empty() && settings.value.back() == '\r') settings.value.pop_back();
    }

    // The open-file dialog gives a full path; a path given here is taken from where the
    // console was started, not from the station's start-up directory.
    if (!settings.image.empty() && !std::filesystem::path(settings.image).is_absolute())
        settings.image = (std::filesystem::current_path() / settings.image).lexically_normal().string();
    // The directory changes only after the image path was resolved, which uses the directory the
    // console started in; a failure returns kConsoleUsage before any dialog exists.
    if (!settings.workdir.empty() && !platform::ChangeDirectory(settings.workdir)) {
        std::fprintf(err, "marlin-console: cannot change to %s\n", settings.workdir.c_str());
        return kConsoleUsage;
    }

    ConsoleOutput output(out, settings.json ? OutputFormat::kJsonLines : OutputFormat::kText);
    // Message boxes wait for Enter only on a terminal, and never with --json.
    ConsoleDialog dialog(output, terminal && !settings.json);
    Session session{settings, dialog, output};
    // Queued before the command's own steps, so transport and station name are set before any
    // button is pressed; selector index 0 is usb, 1 is trb.
    dialog.AddCommand([&settings, &dialog](CMarlinDlg& dlg) {
        dialog.SetComboSelection(kIdTransportSelector, settings.transport == "usb" ? 0 : 1);
        if (!settings.station.empty()) dlg.SetStationName(settings.station);
    });
    for (const auto& [sub, command] : subcommands)
        if (sub->parsed()) command->press(session);
    // Runs the station application with this dialog as its host; session.succeeded is read only
    // after it returns.
    CMarlinApp().InitInstance(dialog);
    return session.succeeded ? kConsoleSucceeded : kConsoleFailed;
}

}  // namespace station
