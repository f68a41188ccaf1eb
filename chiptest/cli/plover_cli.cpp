/*
 * Runs one chip-library export from the command line. ParseOptions fills Options from the leading
 * --options and takes the first other argument as the export name and the rest as its values.
 * RunPloverCli then finds the export row, has ExportCall parse the values against the row's
 * arguments, opens the device through the chosen Transport, and runs the row's lambda. It prints
 * the result and, on success, the out-values, then closes the device. Every command-line mistake
 * is caught before any open, so a usage error never touches the device. PrintList and Signature
 * render both tables for --list.
 */
#include "plover_cli.h"

#include <cstring>

#include "Plover.h"
#include "TestEngine.h"
#include "export_table.h"

namespace plovercli {

namespace {

// Raw option text as typed; numbers stay strings until the chosen transport parses them, so
// options a transport does not use are never checked.
struct Options {
    std::string transport = "usb";
    std::string port;  // empty: the transport's default
    std::string dataRate;
    std::string retryTimeout;
    bool list = false;
    bool help = false;
    std::string exportName;
    // Everything after the export name, handed unparsed to ExportCall::Parse.
    std::vector<std::string> values;
};

// How the device is opened. "none" runs the export with no connection, for the
// operations that need none (EX_CSR_ASCII2Bin, EX_CSR_CalcXtalOffset) and to see
// what an export does without one.
struct Transport {
    const char* name;
    const char* opens;  // what --list shows
    // 1 when the device is open; false with a reason when the options do not fit.
    bool (*open)(const Options& options, int& result, std::string& error);
};

constexpr char kDefaultUsbDevice[] = "1";  // the first debug adapter

// Parses one number by the same rules as an int export argument, by building a one-argument
// ExportCall, so a --port such as "A" is rejected; the parser's message is dropped because each
// caller writes its own.
bool ParseInt(const std::string& text, int& value)
{
    ExportCall call({{"value", ArgumentKind::kInt}});
    std::string ignored;
    if (!call.Parse({text}, ignored)) return false;
    value = call.Int(0);
    return true;
}

// Uses --port as the device text, or "1" when it is left out, copied into a null-terminated buffer
// of its own. Always returns true: the options cannot be wrong here, and a failed open shows only
// in result.
bool OpenDebugAdapter(long transport, const Options& options, int& result)
{
    std::string device = options.port.empty() ? kDefaultUsbDevice : options.port;
    std::vector<char> text(device.begin(), device.end());
    text.push_back('\0');
    result = EX_CSR_OpenUSBDevice(transport, text.data());
    return true;
}

// Listed by --list in this order; each lambda has no captures, so it converts to Transport's plain
// function pointer.
const Transport kTransports[] = {
    {"usb", "EX_CSR_OpenUSBDevice(256, --port or \"1\"): USB debug",
     [](const Options& o, int& r, std::string&) { return OpenDebugAdapter(kTeTransportUsbDebug, o, r); }},
    {"trb", "EX_CSR_OpenUSBDevice(128, --port or \"1\"): TRB debug",
     [](const Options& o, int& r, std::string&) { return OpenDebugAdapter(kTeTransportTrbDebug, o, r); }},
    {"spi", "EX_CSR_OpenDeviceSPI()",
     [](const Options&, int& r, std::string&) {
         r = EX_CSR_OpenDeviceSPI();
         return true;
     }},
    {"usbspi", "EX_CSR_OpenDeviceUSBSPI(--port, 0 when left out)",
     [](const Options& o, int& r, std::string& error) {
         // With --port left out, port stays 0; a non-numeric --port is a usage error raised before
         // the engine is called.
         int port = 0;
         if (!o.port.empty() && !ParseInt(o.port, port)) {
             error = "--port of usbspi is a port number";
             return false;
         }
         r = EX_CSR_OpenDeviceUSBSPI(port);
         return true;
     }},
    {"device", "EX_CSR_OpenDevice(--port, --data-rate, --retry-timeout)",
     [](const Options& o, int& r, std::string& error) {
         int dataRate = 0, retryTimeout = 0;
         // The port check short-circuits first, so a missing --port fails without the rates being
         // parsed; all three are required.
         if (o.port.empty() || !ParseInt(o.dataRate, dataRate) || !ParseInt(o.retryTimeout, retryTimeout)) {
             error = "the device transport needs --port, --data-rate and --retry-timeout";
             return false;
         }
         r = EX_CSR_OpenDevice(o.port.c_str(), dataRate, retryTimeout);
         return true;
     }},
    {"none", "nothing is opened",
     [](const Options&, int& r, std::string&) {
         // Nothing is opened, yet the result is 1, so the run goes ahead; RunPloverCli also skips
         // the close for this transport.
         r = 1;
         return true;
     }},
};

// Exact, case-sensitive match, unlike export names.
const Transport* FindTransport(const std::string& name)
{
    for (const Transport& transport : kTransports)
        if (name == transport.name) return &transport;
    return nullptr;
}

const char* const kUsage =
    "usage: plover-cli [--transport usb|trb|spi|usbspi|device|none] [--port P] [--data-rate N]\n"
    "                  [--retry-timeout N] EXPORT [ARGUMENT...]\n"
    "       plover-cli --list\n"
    "Opens the headset's chip, runs one export of the chip library, prints its result and\n"
    "out-values, and closes the chip. EXPORT is the export's name with or without EX_CSR_.\n"
    "Numbers are decimal or 0x hexadecimal. Exit status: 0 the export succeeded, 1 it failed,\n"
    "2 the command line was not understood, 3 the device could not be opened.\n"
    "examples:\n"
    "  plover-cli GetBDAddress\n"
    "  plover-cli SetBDAddress A4E3171234AB\n"
    "  plover-cli --transport usb SetCrystalTrim 0x20\n"
    "  plover-cli ReadPSK 502 1\n"
    "  plover-cli WritePSK 659 15 1 18\n"
    "  plover-cli Set_PIO 5 1\n"
    "  plover-cli SetChargeCurrent 150\n"
    "  plover-cli GetChargeCurrent\n"
    "  plover-cli SetRadioTxstart\n"
    "  plover-cli --transport none ASCII2Bin 1a 2 0\n";

// Options come before the export name, either as "--name value" or as "--name=value", and a
// repeated option keeps its last value. The first argument not starting with "--" ends option
// parsing, so a value after the name, such as the -3 in SetTrimOffset -3, is never taken for an
// option.
bool ParseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error)
{
    struct ValueOption {
        const char* name;
        std::string Options::*field;
    };
    static const ValueOption kValueOptions[] = {{"--transport", &Options::transport},
                                                {"--port", &Options::port},
                                                {"--data-rate", &Options::dataRate},
                                                {"--retry-timeout", &Options::retryTimeout}};
    size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--list") {
            options.list = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        if (argument.compare(0, 2, "--") != 0) break;  // the export's name
        const ValueOption* matched = nullptr;
        std::string value;
        for (const ValueOption& option : kValueOptions) {
            size_t length = std::strlen(option.name);
            if (argument == option.name) {
                // An option given last has no value to take, as in plover-cli --port.
                if (i + 1 >= arguments.size()) {
                    error = argument + " needs a value";
                    return false;
                }
                matched = &option;
                value = arguments[++i];
            } else if (argument.compare(0, length, option.name) == 0 && argument.size() > length &&
                       argument[length] == '=') {
                // The name must be followed by '=', so "--portx" is an unknown option, while
                // "--port=" stores an empty value.
                matched = &option;
                value = argument.substr(length + 1);
            }
            if (matched) break;
        }
        if (!matched) {
            error = "unknown option " + argument;
            return false;
        }
        // Stores through the member pointer, overwriting any earlier value of the same option.
        options.*(matched->field) = value;
    }
    if (i < arguments.size()) options.exportName = arguments[i++];
    options.values.assign(arguments.begin() + static_cast<long>(i), arguments.end());
    // Checking the name here means FindTransport cannot return null later in RunPloverCli.
    if (!FindTransport(options.transport)) {
        error = "unknown transport " + options.transport;
        return false;
    }
    return true;
}

// Builds the one-line form shown by --list and in usage errors. Arguments with an input side are
// listed by name, optional ones in brackets and kItems with "...", and arguments with an output
// side follow "  -> ". ReadPSK gives "EX_CSR_ReadPSK key count  -> words", while GetPIO32's in-out
// pair shows on both sides.
std::string Signature(const ChipExport& chipExport)
{
    std::string text = chipExport.name;
    for (const Argument& argument : chipExport.arguments) {
        if (IsOutput(argument.kind) && !IsInput(argument.kind)) continue;
        bool optional = IsOptionalInput(argument.kind);
        text += optional ? " [" : " ";
        text += argument.kind == ArgumentKind::kItems ? std::string(argument.name) + "..." : argument.name;
        if (optional) text += "]";
    }
    std::string outputs;
    for (const Argument& argument : chipExport.arguments)
        if (IsOutput(argument.kind)) outputs += std::string(outputs.empty() ? "" : ", ") + argument.name;
    // A port-word export reports through its return value, so this phrase replaces any out-value
    // list.
    if (chipExport.rule == ResultRule::kPortWordOrFailure) outputs = "the port word as its result";
    if (!outputs.empty()) text += "  -> " + outputs;
    return text;
}

void PrintList(std::FILE* out)
{
    std::fprintf(out, "transports (--transport):\n");
    for (const Transport& transport : kTransports) std::fprintf(out, "  %-8s %s\n", transport.name, transport.opens);
    std::fprintf(out, "  the device is closed with EX_CSR_CloseDevice() after the export\n");
    std::string family;
    for (const ChipExport& chipExport : ChipExports()) {
        // A heading is printed only when the family changes from the previous row.
        if (family != chipExport.family) {
            family = chipExport.family;
            std::fprintf(out, "%s:\n", family.c_str());
        }
        std::fprintf(out, "  %s\n", Signature(chipExport).c_str());
    }
}

}  // namespace

// The checks run in a fixed order, and every one up to the transport's option check returns
// kExitUsage before anything is opened. --help wins over --list, and both return before an export
// name is needed.
int RunPloverCli(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err)
{
    Options options;
    std::string error;
    if (!ParseOptions(arguments, options, error)) {
        std::fprintf(err, "plover-cli: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
    }
    if (options.help) {
        std::fprintf(out, "%s", kUsage);
        return kExitSucceeded;
    }
    if (options.list) {
        PrintList(out);
        return kExitSucceeded;
    }
    if (options.exportName.empty()) {
        std::fprintf(err, "plover-cli: name an export (--list shows them)\n%s", kUsage);
        return kExitUsage;
    }
    const ChipExport* chipExport = FindExport(options.exportName);
    if (!chipExport) {
        std::fprintf(err, "plover-cli: no export %s (--list shows them)\n", options.exportName.c_str());
        return kExitUsage;
    }
    ExportCall call(chipExport->arguments);
    if (!call.Parse(options.values, error)) {
        std::fprintf(err, "plover-cli: %s: %s\nusage: %s\n", chipExport->name, error.c_str(),
                     Signature(*chipExport).c_str());
        return kExitUsage;
    }

    const Transport& transport = *FindTransport(options.transport);
    int opened = 0;
    if (!transport.open(options, opened, error)) {
        std::fprintf(err, "plover-cli: %s\n", error.c_str());
        return kExitUsage;
    }
    // Any result other than 1 is a failed open: the export is not run and no close is attempted.
    if (opened != 1) {
        std::fprintf(err, "plover-cli: cannot open the device on %s\n", transport.name);
        return kExitOpenFailed;
    }

    int result = chipExport->run(call);
    bool succeeded = Succeeded(*chipExport, result);
    // The raw int is printed in decimal whatever the rule, for example "EX_CSR_GetPIOPort = 4660
    // (success)".
    std::fprintf(out, "%s = %d (%s)\n", chipExport->name, result, succeeded ? "success" : "failure");
    // Out-values are written only when the export succeeds.
    if (succeeded) call.PrintOutputs(out);
    // Flushes the result line before the close, so a close failure reported on err comes after it.
    std::fflush(out);

    // The none transport opened nothing and is not closed; a close that returns 0 only prints a
    // message and leaves the exit status unchanged.
    if (std::strcmp(transport.name, "none") != 0 && EX_CSR_CloseDevice() == 0)
        std::fprintf(err, "plover-cli: closing the device failed\n");
    return succeeded ? kExitSucceeded : kExitFailed;
}

}  // namespace plovercli
