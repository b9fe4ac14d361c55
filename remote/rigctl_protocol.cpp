// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/rigctl_protocol.h"

#include "link/bands.h"
#include "link/reports.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

enum class Op {
    SetFreq,
    GetFreq,
    SetMode,
    GetMode,
    SetPtt,
    GetPtt,
    SetVfo,
    GetVfo,
    SetSplit,
    GetSplit,
    SetSplitFreq,
    GetSplitFreq,
    SetSplitMode,
    GetSplitMode,
    GetPowerstat,
    GetLockMode,
    ChkVfo,
    DumpState,
    SetVfoOpt,
    Quit,
};

struct Command {
    char shortName;            // 0: reached by its long name only
    std::string_view longName; // after the backslash; also the extended reply's header
    Op op;
    int minArgs;
    int maxArgs;
    bool takesVfo; // a VFO word may come before the arguments
};

// The commands served; anything else is answered RPRT -11.
constexpr std::array<Command, 21> kCommands{{
    {'F', "set_freq", Op::SetFreq, 1, 1, true},
    {'f', "get_freq", Op::GetFreq, 0, 0, true},
    {'M', "set_mode", Op::SetMode, 1, 2, true},
    {'m', "get_mode", Op::GetMode, 0, 0, true},
    {'T', "set_ptt", Op::SetPtt, 1, 1, true},
    {'t', "get_ptt", Op::GetPtt, 0, 0, true},
    {'V', "set_vfo", Op::SetVfo, 1, 1, false},
    {'v', "get_vfo", Op::GetVfo, 0, 0, false},
    {'S', "set_split_vfo", Op::SetSplit, 2, 2, true},
    {'s', "get_split_vfo", Op::GetSplit, 0, 0, true},
    {'I', "set_split_freq", Op::SetSplitFreq, 1, 1, true},
    {'i', "get_split_freq", Op::GetSplitFreq, 0, 0, true},
    {'X', "set_split_mode", Op::SetSplitMode, 1, 2, true},
    {'x', "get_split_mode", Op::GetSplitMode, 0, 0, true},
    {0, "get_powerstat", Op::GetPowerstat, 0, 0, false},
    {0, "get_lock_mode", Op::GetLockMode, 0, 0, false},
    {0, "chk_vfo", Op::ChkVfo, 0, 0, false},
    {0, "dump_state", Op::DumpState, 0, 0, false},
    {0, "set_vfo_opt", Op::SetVfoOpt, 1, 1, false},
    {'q', "quit", Op::Quit, 0, 0, false},
    {'Q', "quit", Op::Quit, 0, 0, false},
}};

// The transmitter has one VFO: these words name it. Other VFO words name one it lacks (split
// may still name one as the transmitting VFO).
constexpr std::array<std::string_view, 7> kOwnVfo{"VFOA", "VFO", "currVFO", "Main", "MainA", "TX", "RX"};
constexpr std::array<std::string_view, 9> kOtherVfo{"VFOB",  "VFOC",  "Sub", "SubA", "SubB",
                                                    "MainB", "MainC", "MEM", "None"};

// Modes: USB or LSB, the data variants standing for the same sideband (WSJT-X's "Data/Pkt").
struct Mode {
    std::string_view name;
    bool usb;
};
constexpr std::array<Mode, 4> kModes{{{"USB", true}, {"LSB", false}, {"PKTUSB", true}, {"PKTLSB", false}}};
// The same as Hamlib's mode bits: USB 0x4, LSB 0x8, PKTLSB 0x400, PKTUSB 0x800.
constexpr const char *kModeMask = "0xc0c";

constexpr int kPassbandHz = 2400;

template <size_t N>
bool OneOf(const std::array<std::string_view, N> &names, std::string_view word)
{
    return std::find(names.begin(), names.end(), word) != names.end();
}

// A VFO word as the tables hold it (to be kept beyond the line it came in), or nullopt for
// a word that names no VFO.
std::optional<std::string_view> VfoWord(std::string_view word)
{
    for (const std::string_view known : kOwnVfo) {
        if (known == word)
            return known;
    }
    for (const std::string_view known : kOtherVfo) {
        if (known == word)
            return known;
    }
    return std::nullopt;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A whole number, optional sign, at most 18 digits.
std::optional<int64_t> ParseInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// What a command gives back: a code and, for a get that worked, its records.
struct Record {
    std::string_view label; // the key of the extended reply ("Frequency")
    std::string value;
};
struct Result {
    int code = kRigOk;
    std::vector<Record> records;
};

Result Code(int code)
{
    return {code, {}};
}

// One line per band window, in Hz: the modes, the power range in mW (or -1 -1), VFO A|B
// (split names them), no antenna choice; then the end of the list.
void AppendRanges(std::vector<std::string> &lines, const char *power)
{
    for (const FrequencyWindow &window : BandWindows()) {
        lines.push_back(std::to_string(uint64_t(window.low) * 10) + ".000000 "
                        + std::to_string(uint64_t(window.high) * 10) + ".000000 " + kModeMask + ' ' + power
                        + " 0x3 0x0");
    }
    lines.push_back("0 0 0 0 0 0 0");
}

// The frequency is targetable per VFO: while split is on, I sets the transmitter's and F the
// receive frequency, no VFO switched. Hamlib 4.6 sends I only to a rig that says so (and
// answers it "Feature not available" itself otherwise).
std::vector<std::string> DumpStateLines()
{
    std::vector<std::string> lines{"1", "2", "1"};
    // Receive ranges too, though the transmitter does not receive: clients look up the modes
    // a frequency allows in them (grig shows no mode without).
    AppendRanges(lines, "-1 -1");
    AppendRanges(lines, "1000 10000"); // transmits 1 W to 10 W
    const std::initializer_list<std::string> rest{std::string(kModeMask) + " 10",
                                                  "0 0", // tuning step 10 Hz
                                                  std::string(kModeMask) + " 2400",
                                                  "0 0", // one filter, 2400 Hz
                                                  "0",
                                                  "0",
                                                  "0",
                                                  "0", // max RIT, max XIT, max IF shift, announces
                                                  "",
                                                  "", // no preamplifier, no attenuator
                                                  "0x0",
                                                  "0x0",
                                                  "0x0",
                                                  "0x0",
                                                  "0x0",
                                                  "0x0", // no functions, levels or parameters
                                                  "vfo_ops=0x0",
                                                  "ptt_type=0x1",
                                                  "targetable_vfo=0x3", // the frequency, per VFO
                                                  "has_set_vfo=0",
                                                  "has_get_vfo=1",
                                                  "has_set_freq=1",
                                                  "has_get_freq=1",
                                                  "has_set_conf=0",
                                                  "has_get_conf=0",
                                                  "has_power2mW=0",
                                                  "has_mW2power=0",
                                                  "timeout=0",
                                                  "done"};
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// The word of a frequency text whose exact value lies inside a band window, bounds included;
// as in the window, the value is tested before the part of a step is cut off.
std::optional<uint32_t> BandFrequencyWord(std::string_view text)
{
    const std::optional<FrequencySteps> steps = FrequencyWordFromHz(text);
    if (!steps)
        return std::nullopt;
    for (const FrequencyWindow &window : BandWindows()) {
        if (steps->word >= window.low && (steps->word < window.high || (steps->word == window.high && !steps->partCut)))
            return steps->word;
    }
    return std::nullopt;
}

// A frequency checked as a set checks it, then only held in `into`: nothing is sent.
Result Hold(RigCommands &rig, std::string_view text, std::optional<uint32_t> &into)
{
    const std::optional<uint32_t> word = BandFrequencyWord(text);
    if (!word)
        return Code(kRigInvalidParameter);
    if (!rig.transmitterClaimed())
        return Code(kRigRejected);
    into = word;
    return Code(kRigOk);
}

Result Tune(RigCommands &rig, std::string_view text)
{
    const std::optional<uint32_t> word = BandFrequencyWord(text);
    if (!word)
        return Code(kRigInvalidParameter);
    if (!rig.transmitterClaimed() || !rig.setFrequencyWord(*word))
        return Code(kRigRejected);
    return Code(kRigOk);
}

Result ReadFrequency(std::string_view label, uint32_t word)
{
    return {kRigOk, {{label, std::to_string(uint64_t(word) * 10)}}};
}

const Mode *FindMode(std::string_view name)
{
    const auto mode = std::find_if(kModes.begin(), kModes.end(), [&](const Mode &m) { return m.name == name; });
    return mode == kModes.end() ? nullptr : &*mode;
}

// The mode of M and X with its width: -1 (no change), 0 (the default) or any, ignored.
const Mode *ModeArguments(const std::vector<std::string_view> &args)
{
    const Mode *mode = FindMode(args[0]);
    if (mode && args.size() > 1) {
        const std::optional<int64_t> passband = ParseInteger(args[1]);
        if (!passband || *passband < -1)
            return nullptr;
    }
    return mode;
}

Result SendMode(RigCommands &rig, RigctlSharedState &shared, const Mode &mode)
{
    if (!rig.transmitterClaimed() || !rig.setSideband(mode.usb))
        return Code(kRigRejected);
    shared.modeSet = mode.name;
    shared.modeSetUsb = mode.usb;
    return Code(kRigOk);
}

Result SetMode(RigCommands &rig, RigctlSharedState &shared, const std::vector<std::string_view> &args)
{
    const Mode *mode = ModeArguments(args);
    if (!mode)
        return Code(kRigInvalidParameter);
    return SendMode(rig, shared, *mode);
}

// The mode as a client set it while the transmitter's sideband is still the one it stands
// for (so a data mode reads back as set); once the sideband is another, the plain one.
Result ReadMode(RigCommands &rig, const RigctlSharedState &shared, std::string_view modeLabel,
                std::string_view passbandLabel)
{
    const bool usb = rig.usb();
    std::string_view name = usb ? "USB" : "LSB";
    if (!shared.modeSet.empty() && shared.modeSetUsb == usb)
        name = shared.modeSet;
    return {kRigOk, {{modeLabel, std::string(name)}, {passbandLabel, std::to_string(kPassbandHz)}}};
}

// Split on: the receive frequency is where the transmitter is; the split frequency and mode
// the client gave while split was off are sent now (nothing else is). A refused tuning leaves
// split off and everything as it was.
Result SplitOn(RigCommands &rig, RigctlSharedState &shared, RigctlClientState &client, std::string_view vfo)
{
    const uint32_t receiveWord = shared.split ? shared.receiveWord : rig.frequencyWord();
    if (client.nextSplitWord && *client.nextSplitWord != rig.frequencyWord()) {
        if (!rig.transmitterClaimed() || !rig.setFrequencyWord(*client.nextSplitWord))
            return Code(kRigRejected);
        if (shared.split)
            shared.splitTunings = rig.tunings(); // the split's own tuning
    }
    if (!shared.split) {
        shared.receiveWord = receiveWord;
        shared.splitTunings = rig.tunings();
        shared.tunedElsewhere = false;
    }
    shared.split = true;
    shared.txVfo = vfo;
    shared.splitOwner = client.id;
    client.nextSplitWord.reset();
    Result result = Code(kRigOk);
    if (!client.nextSplitMode.empty()) {
        // Split is on with the frequency sent; a mode that was not sent is told, and not kept.
        const Mode mode{client.nextSplitMode, client.nextSplitModeUsb};
        result = SendMode(rig, shared, mode);
        client.nextSplitMode = {};
    }
    return result;
}

// Split is off, held by nobody, with nothing held for it; vfo is the one transmitted on now.
void EndSplit(RigctlSharedState &shared, std::string_view vfo)
{
    shared.split = false;
    shared.txVfo = vfo;
    shared.splitOwner = 0;
    shared.receiveWord = 0;
}

// Split off: the transmitter goes back to the receive frequency, as a rig with two VFOs
// transmits on VFO A again, when the split frequency took it away and nothing else has tuned
// it since split went on (else a client that reads f afterwards would take the split
// frequency for its dial); what the operator tuned meanwhile stays. A refused tuning leaves
// split on.
Result SplitOff(RigCommands &rig, RigctlSharedState &shared, std::string_view vfo)
{
    if (shared.split && !shared.tunedElsewhere && shared.receiveWord != rig.frequencyWord()
        && InAnyBandWindow(shared.receiveWord)) {
        if (!rig.transmitterClaimed() || !rig.setFrequencyWord(shared.receiveWord))
            return Code(kRigRejected);
    }
    EndSplit(shared, vfo);
    return Code(kRigOk);
}

// Runs one command with its arguments (the VFO word already taken away). While split is on,
// F and f are the receive frequency, which this transmitter does not have: F is checked as
// a tuning is and held, and sends nothing; I and i are the transmitter's frequency, X and x
// its mode. While split is off, F and f, M and m are the transmitter's; I and X are checked
// and held for the client's next S 1, and i and x read what it holds (else the transmitter's).
Result Run(RigCommands &rig, RigctlSharedState &shared, RigctlClientState &client, Op op,
           const std::vector<std::string_view> &args)
{
    // Told by the count of tunings, not by the word the transmitter reports, which may differ
    // from the one sent without anybody having tuned it.
    if (shared.split && rig.tunings() != shared.splitTunings)
        shared.tunedElsewhere = true; // the operator's Set frequency, say: not the split
    switch (op) {
    case Op::SetFreq: {
        if (!shared.split)
            return Tune(rig, args[0]);
        std::optional<uint32_t> word;
        const Result result = Hold(rig, args[0], word);
        if (word)
            shared.receiveWord = *word;
        return result;
    }
    case Op::GetFreq:
        return ReadFrequency("Frequency", shared.split ? shared.receiveWord : rig.frequencyWord());
    case Op::SetSplitFreq: {
        if (shared.split) {
            const Result result = Tune(rig, args[0]);
            if (result.code == kRigOk)
                shared.splitTunings = rig.tunings();
            return result;
        }
        return Hold(rig, args[0], client.nextSplitWord);
    }
    case Op::GetSplitFreq:
        return ReadFrequency("TX Frequency",
                             !shared.split && client.nextSplitWord ? *client.nextSplitWord : rig.frequencyWord());
    case Op::SetSplitMode: {
        if (shared.split)
            return SetMode(rig, shared, args);
        const Mode *mode = ModeArguments(args);
        if (!mode)
            return Code(kRigInvalidParameter);
        if (!rig.transmitterClaimed())
            return Code(kRigRejected);
        client.nextSplitMode = mode->name;
        client.nextSplitModeUsb = mode->usb;
        return Code(kRigOk);
    }
    case Op::SetMode:
        return SetMode(rig, shared, args);
    case Op::GetMode:
        return ReadMode(rig, shared, "Mode", "Passband");
    case Op::GetSplitMode:
        if (!shared.split && !client.nextSplitMode.empty())
            return {kRigOk,
                    {{"TX Mode", std::string(client.nextSplitMode)}, {"TX Passband", std::to_string(kPassbandHz)}}};
        return ReadMode(rig, shared, "TX Mode", "TX Passband");
    case Op::SetPtt: {
        // 1 (on), 2 (on, microphone) and 3 (on, data) all key the transmitter.
        const std::optional<int64_t> ptt = ParseInteger(args[0]);
        if (!ptt || *ptt < 0 || *ptt > 3)
            return Code(kRigInvalidParameter);
        if (!rig.transmitterClaimed() || !rig.setKeying(*ptt != 0))
            return Code(kRigRejected);
        return Code(kRigOk);
    }
    case Op::GetPtt:
        return {kRigOk, {{"PTT", rig.keyed() ? "1" : "0"}}};
    case Op::SetVfo:
        if (OneOf(kOwnVfo, args[0]))
            return Code(kRigOk);
        return Code(OneOf(kOtherVfo, args[0]) ? kRigNotAvailable : kRigInvalidParameter);
    case Op::GetVfo:
        return {kRigOk, {{"VFO", "VFOA"}}};
    case Op::SetSplit: {
        const std::optional<int64_t> split = ParseInteger(args[0]);
        const std::optional<std::string_view> vfo = VfoWord(args[1]);
        if (!split || *split < 0 || *split > 1 || !vfo)
            return Code(kRigInvalidParameter);
        return *split == 1 ? SplitOn(rig, shared, client, *vfo) : SplitOff(rig, shared, *vfo);
    }
    case Op::GetSplit:
        return {kRigOk, {{"Split", shared.split ? "1" : "0"}, {"TX VFO", std::string(shared.txVfo)}}};
    case Op::GetPowerstat:
        // On (1) while a transmitter is claimed. Without one the program cannot tell whether a
        // transmitter is on: unknown (8), not off (0), after which Hamlib 4.6's rigctl refuses
        // every command, reads too, and the window's state could not be read at all.
        return {kRigOk, {{"Power Status", rig.transmitterClaimed() ? "1" : "8"}}};
    case Op::GetLockMode:
        return {kRigOk, {{"Locked", "0"}}};
    case Op::ChkVfo:
        return {kRigOk, {{"ChkVFO", "0"}}};
    case Op::DumpState: {
        Result result;
        for (std::string &line : DumpStateLines())
            result.records.push_back({{}, std::move(line)});
        return result;
    }
    case Op::SetVfoOpt: {
        // VFO words are taken whether or not a client asks for them, and \chk_vfo stays 0.
        const std::optional<int64_t> on = ParseInteger(args[0]);
        return Code(on && (*on == 0 || *on == 1) ? kRigOk : kRigInvalidParameter);
    }
    case Op::Quit:
        return Code(kRigOk);
    }
    return Code(kRigNotAvailable);
}

bool IsGet(Op op)
{
    switch (op) {
    case Op::GetFreq:
    case Op::GetMode:
    case Op::GetPtt:
    case Op::GetVfo:
    case Op::GetSplit:
    case Op::GetSplitFreq:
    case Op::GetSplitMode:
    case Op::GetPowerstat:
    case Op::GetLockMode:
    case Op::ChkVfo:
    case Op::DumpState:
        return true;
    default:
        return false;
    }
}

std::string Rprt(int code)
{
    return "RPRT " + std::to_string(code);
}

// An argument as the extended reply echoes it: printable, never the record separator.
std::string Echoed(std::string_view arg, char separator)
{
    std::string text(arg);
    for (char &c : text) {
        if (c < 0x21 || c > 0x7E || c == separator)
            c = '?';
    }
    return text;
}

std::vector<std::string_view> Tokens(std::string_view line)
{
    std::vector<std::string_view> tokens;
    size_t k = 0;
    while (k < line.size()) {
        if (line[k] == ' ' || line[k] == '\t') {
            ++k;
            continue;
        }
        const size_t start = k;
        while (k < line.size() && line[k] != ' ' && line[k] != '\t')
            ++k;
        tokens.push_back(line.substr(start, k - start));
    }
    return tokens;
}

// A command as a client gave it (its VFO word left out), for telling an operator about it:
// printable only, each argument as the extended reply echoes it.
std::string CommandText(const Command &command, const std::vector<std::string_view> &args)
{
    std::string text = command.shortName ? std::string(1, command.shortName) : '\\' + std::string(command.longName);
    for (std::string_view arg : args)
        text += ' ' + Echoed(arg, ' ');
    return text;
}

const Command *Find(std::string_view name)
{
    for (const Command &command : kCommands) {
        if (name.size() == 1 && command.shortName != 0 && command.shortName == name[0])
            return &command;
        if (name.size() > 1 && name[0] == '\\' && name.substr(1) == command.longName)
            return &command;
    }
    return nullptr;
}

} // namespace

std::optional<FrequencySteps> FrequencyWordFromHz(std::string_view text)
{
    size_t k = 0;
    bool negative = false;
    if (k < text.size() && (text[k] == '+' || text[k] == '-'))
        negative = text[k++] == '-';
    // The significant digits, without leading zeros, and how many of them stand before the
    // point. More digits than any word needs are not kept (they lie below 10 Hz), only whether
    // one of them was not zero.
    std::string digits;
    bool droppedNonZero = false;
    auto keep = [&](char digit) {
        if (digits.size() < 64)
            digits.push_back(digit);
        else
            droppedNonZero = droppedNonZero || digit != '0';
    };
    int64_t wholeDigits = 0;
    bool anyDigit = false;
    for (; k < text.size() && IsDigit(text[k]); ++k) {
        anyDigit = true;
        if (digits.empty() && text[k] == '0')
            continue;
        keep(text[k]);
        ++wholeDigits;
    }
    if (k < text.size() && text[k] == '.') {
        for (++k; k < text.size() && IsDigit(text[k]); ++k) {
            anyDigit = true;
            if (digits.empty() && text[k] == '0') {
                --wholeDigits;
                continue;
            }
            keep(text[k]);
        }
    }
    if (!anyDigit)
        return std::nullopt;
    if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
        ++k;
        bool negativeExponent = false;
        if (k < text.size() && (text[k] == '+' || text[k] == '-'))
            negativeExponent = text[k++] == '-';
        if (k >= text.size() || !IsDigit(text[k]))
            return std::nullopt;
        int64_t exponent = 0;
        for (; k < text.size() && IsDigit(text[k]); ++k)
            exponent = std::min<int64_t>(exponent * 10 + (text[k] - '0'), 1000000);
        wholeDigits += negativeExponent ? -exponent : exponent;
    }
    if (k != text.size())
        return std::nullopt;
    if (digits.empty())
        return FrequencySteps{0, false}; // zero, whatever its sign
    if (negative)
        return std::nullopt;
    // The word is the value divided by 10, cut toward zero: the digits before the point, less
    // one; the digits after those are the part of a step that is cut off.
    const int64_t wordDigits = wholeDigits - 1;
    if (wordDigits <= 0) // above zero (the first digit kept is not 0), below 10 Hz
        return FrequencySteps{0, true};
    if (wordDigits > 7) // 10^7 and more are beyond 22 bits
        return std::nullopt;
    uint32_t word = 0;
    for (int64_t d = 0; d < wordDigits; ++d)
        word = word * 10 + (d < int64_t(digits.size()) ? uint32_t(digits[size_t(d)] - '0') : 0);
    if (word > kFrequencyWordMask)
        return std::nullopt;
    const bool partCut = droppedNonZero
        || (int64_t(digits.size()) > wordDigits
            && digits.find_first_not_of('0', size_t(wordDigits)) != std::string::npos);
    return FrequencySteps{word, partCut};
}

std::string DumpState()
{
    std::string text;
    for (const std::string &line : DumpStateLines())
        text += line + '\n';
    return text;
}

std::string RigctlReply(RigCommands &rig, RigctlSharedState &shared, std::string_view line, bool *quit)
{
    RigctlClientState client;
    return RigctlReply(rig, shared, client, line, quit);
}

std::string RigctlReply(RigCommands &rig, RigctlSharedState &shared, RigctlClientState &client, std::string_view line,
                        bool *quit)
{
    std::vector<std::string_view> tokens = Tokens(line);
    if (tokens.empty())
        return {}; // an empty line asks nothing

    // Extended replies: "+" puts each record on a line of its own, ";", "|" and "," end each
    // record with that character and put the whole reply on one line.
    char separator = 0;
    if (std::string_view("+;|,").find(tokens[0][0]) != std::string_view::npos) {
        separator = tokens[0][0] == '+' ? '\n' : tokens[0][0];
        tokens[0].remove_prefix(1);
        if (tokens[0].empty())
            tokens.erase(tokens.begin());
        if (tokens.empty())
            return Rprt(kRigNotAvailable) + '\n';
    }

    const Command *command = Find(tokens[0]);
    if (!command)
        return Rprt(kRigNotAvailable) + '\n';
    std::vector<std::string_view> args(tokens.begin() + 1, tokens.end());

    Result result;
    std::vector<std::string_view> given = args;
    if (command->takesVfo && int(args.size()) > command->minArgs
        && (OneOf(kOwnVfo, args[0]) || OneOf(kOtherVfo, args[0]))) {
        const bool own = OneOf(kOwnVfo, args[0]);
        args.erase(args.begin());
        if (!own)
            result = Code(kRigNotAvailable);
    }
    // rigctld quits at q itself and reads no argument after it.
    const bool readsArguments = command->op != Op::Quit;
    if (result.code == kRigOk) {
        if (int(args.size()) < command->minArgs || (readsArguments && int(args.size()) > command->maxArgs))
            result = Code(kRigInvalidParameter);
        else
            result = Run(rig, shared, client, command->op, args);
        // Only a set that was understood and checked is refused with "not now": no transmitter
        // is claimed, or its report was not written. Whoever stands behind rig may tell someone.
        if (result.code == kRigRejected)
            rig.refused(CommandText(*command, args));
    }
    if (command->op == Op::Quit && quit)
        *quit = true;

    std::string reply;
    if (separator) {
        reply = std::string(command->longName) + ':';
        for (std::string_view arg : given)
            reply += ' ' + Echoed(arg, separator);
        reply += separator;
        if (result.code == kRigOk) {
            for (const Record &record : result.records) {
                reply += record.label.empty() ? record.value : std::string(record.label) + ": " + record.value;
                reply += separator;
            }
        }
        return reply + Rprt(result.code) + '\n';
    }
    if (!IsGet(command->op) || result.code != kRigOk)
        return Rprt(result.code) + '\n'; // a get answers RPRT only when it fails
    for (const Record &record : result.records)
        reply += record.value + '\n';
    // As rigctld answers it, the lock mode comes with an RPRT line after its value: Hamlib 4.6
    // reads that line (and waits for it until its time-out, before every mode set); 4.5 drops
    // it with the input it discards before each command.
    if (command->op == Op::GetLockMode)
        reply += Rprt(kRigOk) + '\n';
    return reply;
}

RigctlSession::RigctlSession(RigCommands &rig, RigctlSharedState &shared) : m_rig(rig), m_shared(shared)
{
    m_client.id = ++m_shared.lastClient;
}

RigctlSession::~RigctlSession()
{
    leave();
}

bool RigctlSession::leave()
{
    m_client.nextSplitWord.reset();
    m_client.nextSplitMode = {};
    if (!m_shared.split || m_shared.splitOwner != m_client.id)
        return false;
    EndSplit(m_shared, "VFOA");
    return true;
}

void RigctlSession::receive(std::string_view bytes, std::string &reply)
{
    while (!bytes.empty() && !m_quit) {
        const size_t end = bytes.find_first_of("\r\n");
        const std::string_view piece = bytes.substr(0, end);
        if (!m_discarding) {
            if (m_line.size() + piece.size() > kMaxLineLength) {
                reply += Rprt(kRigInvalidParameter) + '\n';
                m_line.clear();
                m_discarding = true;
            } else {
                m_line.append(piece);
            }
        }
        if (end == std::string_view::npos)
            return; // the line goes on in the next bytes
        if (!m_discarding)
            reply += RigctlReply(m_rig, m_shared, m_client, m_line, &m_quit);
        m_line.clear();
        m_discarding = false;
        bytes.remove_prefix(end + 1);
    }
}
