// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzer of the rigctld line parser: arbitrary bytes from a client. Never a crash or a read
// out of bounds (AddressSanitizer); the replies do not depend on how the bytes were cut into
// pieces; each line's reply is well formed; a frequency reaches the transmitter only when it
// lies inside a band window; reads and, while split is on, F never send anything, nor do I and
// X while split is off (they are held for the next S 1, which sends them; turning split off may
// send: the transmitter goes back to the receive frequency).
// Whether a transmitter is claimed comes from the input's first byte.
#include "link/bands.h"
#include "remote/rigctl_protocol.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Fail(const char *what, std::string_view detail)
{
    std::fprintf(stderr, "fuzz_rigctl: %s: [%.*s]\n", what, int(detail.size()), detail.data());
    std::abort();
}

struct CheckingRig : RigCommands {
    explicit CheckingRig(bool claimed) : claimed(claimed) {}
    bool claimed;
    uint32_t word = 0;
    bool sidebandUsb = false;
    bool keying = false;
    uint64_t tuned = 0; // each frequency set counts, as the window counts them
    std::string calls;

    bool transmitterClaimed() const override { return claimed; }
    bool setFrequencyWord(uint32_t w) override
    {
        if (!InAnyBandWindow(w))
            Fail("a frequency outside every band was sent", std::to_string(w));
        word = w;
        ++tuned;
        calls += 'F' + std::to_string(w);
        return true;
    }
    bool setSideband(bool usb) override
    {
        sidebandUsb = usb;
        calls += usb ? 'U' : 'L';
        return true;
    }
    bool setKeying(bool on) override
    {
        keying = on;
        calls += on ? 'K' : 'k';
        return true;
    }
    uint32_t frequencyWord() const override { return word; }
    bool usb() const override { return sidebandUsb; }
    bool keyed() const override { return keying; }
    uint64_t tunings() const override { return tuned; }
};

bool Blank(std::string_view line)
{
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The command word of a line, without an extended reply's prefix.
std::string_view CommandWord(std::string_view line)
{
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    line.remove_prefix(start);
    if (std::string_view("+;|,").find(line[0]) != std::string_view::npos) {
        line.remove_prefix(1);
        const size_t word = line.find_first_not_of(" \t");
        line.remove_prefix(word == std::string_view::npos ? line.size() : word);
    }
    return line.substr(0, line.find_first_of(" \t"));
}

// Whether the command may reach the transmitter: a set of mode, keying or split; F only while
// split is off, I and X only while it is on.
bool MaySend(std::string_view command, bool split)
{
    for (std::string_view set : {"M", "\\set_mode", "T", "\\set_ptt", "S", "\\set_split_vfo"}) {
        if (command == set)
            return true;
    }
    for (std::string_view set : {"I", "\\set_split_freq", "X", "\\set_split_mode"}) {
        if (command == set)
            return split;
    }
    return !split && (command == "F" || command == "\\set_freq");
}

// A reply: printable ASCII and line ends, ending in a line end; an RPRT code, when there is
// one, ends it and is one of the codes the server gives.
void CheckReply(std::string_view line, std::string_view reply)
{
    if (reply.empty()) {
        if (!Blank(line))
            Fail("no reply to a line", line);
        return;
    }
    if (Blank(line))
        Fail("a reply to an empty line", reply);
    if (reply.size() > 4096)
        Fail("reply too long", reply.substr(0, 200));
    for (char c : reply) {
        if (c != '\n' && (c < 0x20 || c > 0x7E))
            Fail("byte outside printable ASCII in a reply", reply);
    }
    if (reply.back() != '\n')
        Fail("reply does not end its line", reply);
    const size_t rprt = reply.rfind("RPRT ");
    if (rprt != std::string_view::npos) {
        const std::string_view code = reply.substr(rprt + 5);
        if (code != "0\n" && code != "-1\n" && code != "-9\n" && code != "-11\n")
            Fail("RPRT not at the end, or an unknown code", reply);
        if (rprt != 0 && reply[rprt - 1] != '\n' && reply[rprt - 1] != ';' && reply[rprt - 1] != '|'
            && reply[rprt - 1] != ',')
            Fail("RPRT inside a record", reply);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);

    const bool claimed = size == 0 || (data[0] & 1) == 0;

    // All at once.
    CheckingRig whole(claimed);
    RigctlSharedState wholeShared;
    RigctlSession atOnce(whole, wholeShared);
    std::string replyAtOnce;
    atOnce.receive(input, replyAtOnce);

    // In pieces of 1 to 16 bytes, cut where the input's own bytes say.
    CheckingRig pieces(claimed);
    RigctlSharedState piecesShared;
    RigctlSession inPieces(pieces, piecesShared);
    std::string replyInPieces;
    for (size_t k = 0; k < size;) {
        const size_t n = std::min<size_t>(size - k, 1 + (data[k] & 0x0F));
        inPieces.receive(input.substr(k, n), replyInPieces);
        k += n;
    }
    if (replyInPieces != replyAtOnce || pieces.calls != whole.calls)
        Fail("replies depend on how the bytes came", replyAtOnce);

    // Line by line, each reply checked on its own: the same replies in the same order.
    CheckingRig lines(claimed);
    RigctlSharedState linesShared;
    RigctlClientState linesClient;
    std::string replyByLine;
    bool quit = false;
    size_t start = 0;
    while (start < size && !quit) {
        const size_t end = input.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            if (size - start > RigctlSession::kMaxLineLength)
                replyByLine += "RPRT -1\n";
            break;
        }
        const std::string_view line = input.substr(start, end - start);
        std::string reply;
        if (line.size() > RigctlSession::kMaxLineLength)
            reply = "RPRT -1\n";
        else {
            const size_t callsBefore = lines.calls.size();
            const bool splitBefore = linesShared.split;
            reply = RigctlReply(lines, linesShared, linesClient, line, &quit);
            CheckReply(line, reply);
            if (lines.calls.size() != callsBefore && !MaySend(CommandWord(line), splitBefore))
                Fail("a command that must not send sent", line);
            // (A plain reply: not an extended one, nor the refusal of extra arguments.)
            if (CommandWord(line) == "\\get_powerstat" && reply.find(':') == std::string::npos
                && reply.rfind("RPRT", 0) != 0 && reply != (claimed ? "1\n" : "8\n"))
                Fail("power status is not on with a transmitter claimed, unknown without", reply);
        }
        replyByLine += reply;
        start = end + 1;
    }
    if (replyByLine != replyAtOnce || lines.calls != whole.calls)
        Fail("the session's replies differ from the replies line by line", replyAtOnce);
    if (quit != atOnce.quitRequested())
        Fail("quit seen differently", input.substr(0, 200));
    return 0;
}
