// SPDX-License-Identifier: GPL-3.0-or-later
#include "GatewayOptions.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ExitCodes.h"

namespace vantrell {
namespace {

using Args = std::vector<std::string>;

TEST(GatewayOptionsTest, GoodCommandLines) {
    GatewayOptions options;
    std::ostringstream err;
    // An empty command line succeeds and leaves every default in place; the same options object is
    // then reused by the later calls, so each later check covers only what that call sets or what
    // it leaves as it was.
    ASSERT_EQ(ParseGatewayOptions({}, options, err), kExitOk);
    EXPECT_EQ(options.strPort, "COM1");
    EXPECT_FALSE(options.listen || options.bTxOnly || options.bEchoOwn || options.bMonitor || options.bForce ||
                 options.bExitOnLoss);
    EXPECT_TRUE(options.accept.stalk);
    EXPECT_FALSE(options.accept.psmdst || options.accept.nmea || options.bNoPort);
    EXPECT_TRUE(options.output.stalk && options.output.nmea);
    EXPECT_EQ(options.talker, "II");
    EXPECT_EQ(options.nMaxAgeMs, 1000u);
    EXPECT_TRUE(options.bRealTime);
    EXPECT_FALSE(options.bVerbose);

    // "-temv" bundles four short flags, "-L10110" glues the value onto its option, and "--max-age
    // .25" is given in seconds.
    ASSERT_EQ(ParseGatewayOptions({"-p", "com2", "-temv", "--accept=PSMDST", "--force", "-L10110", "--max-age", ".25",
                                   "--no-realtime", "--exit-on-loss"},
                                  options, err),
              kExitOk);
    // The port name "com2" was given in lower case and is expected back as COM2.
    EXPECT_EQ(options.strPort, "COM2");
    EXPECT_TRUE(options.bTxOnly && options.bEchoOwn && options.bMonitor && options.bForce && options.bVerbose &&
                options.bExitOnLoss);
    // 0.25 seconds times 1000 gives the 250 ms stored.
    EXPECT_EQ(options.nMaxAgeMs, 250u);
    EXPECT_FALSE(options.bRealTime);
    EXPECT_FALSE(options.accept.stalk);
    EXPECT_TRUE(options.accept.psmdst);
    ASSERT_TRUE(options.listen);
    // A bare port number leaves the host empty, unlike "*:10110" in the address table.
    EXPECT_EQ(options.listen->host, "");
    EXPECT_EQ(options.listen->port, 10110);

    // Format lists are split on commas and matched regardless of case; "-o NMEA" is expected to
    // leave stalk output off.
    ASSERT_EQ(ParseGatewayOptions({"-n", "--accept", "nmea,stalk", "-o", "NMEA", "--talker=GP"}, options, err), kExitOk);
    EXPECT_TRUE(options.bNoPort && options.accept.nmea && options.accept.stalk && options.output.nmea);
    EXPECT_FALSE(options.output.stalk);
    EXPECT_EQ(options.talker, "GP");

    // The unknown "--bogus" after "--help" still yields kExitOk and the Help action.
    ASSERT_EQ(ParseGatewayOptions({"--help", "--bogus"}, options, err), kExitOk);
    EXPECT_EQ(options.action, GatewayOptions::Action::Help);
    ASSERT_EQ(ParseGatewayOptions({"-l"}, options, err), kExitOk);
    EXPECT_EQ(options.action, GatewayOptions::Action::ListPorts);
    // The error stream collected across every call above must stay empty.
    EXPECT_EQ(err.str(), "");
}

// Each row gives the text, whether it must parse, and the expected host and port; rows expected to
// fail carry "" and 0, which are never compared.
TEST(GatewayOptionsTest, ListenAddresses) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        std::uint16_t port;
    } const cases[] = {
        {"10110", true, "", 10110},
        {"0", true, "", 0},
        {"65535", true, "", 65535},
        {"*:10110", true, "*", 10110},
        {"0.0.0.0:2000", true, "0.0.0.0", 2000},
        {"[::1]:10110", true, "::1", 10110},
        {"boat.local:10110", true, "boat.local", 10110},
        {"65536", false, "", 0},
        {"", false, "", 0},
        {"-1", false, "", 0},
        {"10110x", false, "", 0},
        {":10110", false, "", 0},
        {"::1:10110", false, "", 0},
        {"[::1]10110", false, "", 0},
        {"[]:10110", false, "", 0},
        {"host:", false, "", 0},
    };
    // The trace names the input text, so a failing row can be told apart from the others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ListenAddress address;
        std::string why;
        // On failure the streamed reason shows why the parser refused the text.
        EXPECT_EQ(ParseListenAddress(c.text, address, why), c.ok) << why;
        if (!c.ok) {
            // A refused text must always come with a reason.
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
    }
}

// Each bad command line must return kExitUsage, start its message with the program name and the
// reason, and point to --help.
TEST(GatewayOptionsTest, BadCommandLinesSayWhyAndPointToHelp) {
    struct Case {
        Args args;
        const char* why;
    } const cases[] = {
        {{"sentences.nmea"}, "unexpected argument 'sentences.nmea'"},
        {{"--listen"}, "option '--listen' needs a value"},
        {{"-L", "::1:10110"}, "-L: '::1:10110': an IPv6 address goes in brackets, as in [::1]:10110"},
        {{"--accept", "stalk,nmea0183"}, "--accept: unknown format \"nmea0183\" (formats: stalk, psmdst, nmea)"},
        {{"--output", "stalk,"}, "--output: an empty format in \"stalk,\" (formats: stalk, nmea)"},
        {{"-o", "psmdst"}, "-o: unknown format \"psmdst\" (formats: stalk, nmea)"},
        {{"--talker", "ii"}, "--talker: 'ii' is not a talker ID (two capital letters or digits, such as II or GP)"},
        {{"-T", "GPS"}, "-T: 'GPS' is not a talker ID"},
        {{"--no-port", "-p", "COM2"}, "--no-port and -p: choose one"},
        {{"-n", "--tx-only"}, "-n: without a port there is no line to send on"},
        {{"--port", "ttyUSB0"}, "--port: 'ttyUSB0' is neither COM1, COM2 nor a device path"},
        {{"--tx-only=yes"}, "option '--tx-only' takes no value"},
        {{"--max-age", "0"}, "--max-age: '0' is not a number of seconds above 0 (such as 1 or 0.5)"},
        {{"--max-age=1s"}, "--max-age: '1s' is not a number of seconds above 0 (such as 1 or 0.5)"},
        {{"--max-age", "-1"}, "--max-age: '-1' is not a number of seconds above 0 (such as 1 or 0.5)"},
        {{"--max-age", "99999999"}, "--max-age: '99999999' is too large (at most 4294967 seconds)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        GatewayOptions options;
        std::ostringstream err;
        EXPECT_EQ(ParseGatewayOptions(c.args, options, err), kExitUsage);
        // rfind at position 0 only matches at the start, so this checks a prefix; the "-T: 'GPS'"
        // row's expected text may be followed by more, such as the examples shown for "ii".
        EXPECT_EQ(err.str().rfind(std::string("vantrell-gateway: ") + c.why, 0), 0u) << err.str();
        // The hint to --help may appear anywhere in the message.
        EXPECT_NE(err.str().find("Try 'vantrell-gateway --help'"), std::string::npos);
    }
}

}  // namespace
}  // namespace vantrell
