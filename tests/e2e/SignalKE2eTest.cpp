// SPDX-License-Identifier: GPL-3.0-or-later
// vantrell-gateway as a boat computer runs it: started by the real SignalK
// server (signalk-server 2.23.0, on Node.js) as an "Execute" connection,
// steering a SeaTalk 1 autopilot through the real autopilot plugin
// (@signalk/signalk-autopilot 2.6.0), on the virtual bus. Both come from
// npm as test peers (scripts/setup-peers.sh); how they behave, read from
// their sources and measured:
//
//   - The server runs on a configuration folder of its own (-c DIR): its
//     HTTP port from DIR/settings.json, no "security" entry so PUTs need no
//     login, plugins found through DIR/package.json and DIR/node_modules
//     (a link to the installed plugin), a plugin's settings in
//     DIR/plugin-config-data/<id>.json.
//   - The plugin, configured as type raymarineST, emits every command on
//     its outputEvent as two sentences, `$STALK,86,11,02,FD*4F` and then
//     `$PSMDST,86,11,02,FD*03`: the same datagram in the two formats that
//     hardware gateways read. A gateway that took both would steer twice,
//     so the bus must carry each command once.
//   - The Execute connection runs its command with `sh -c`, writes each
//     sentence of the event named toChildProcess to the command's standard
//     input followed by one LF, and parses its standard output as NMEA 0183
//     lines (dataType NMEA0183). Its stderr goes to the server's.
//   - `$STALK,84,...` (autopilot status) with its nine fields sets
//     steering.autopilot.state from the fifth byte: 0Z with Z & 2 auto,
//     Z & 4 wind, Z & 8 route, none of them standby. The plugin refuses a
//     heading change while that state is anything but auto, standby or route.
//   - PUT /signalk/v1/api/vessels/self/<path> with {"value": ...} reaches
//     the plugin's handler; the reply carries its statusCode (400 with a
//     message when it refused).
//   - The server has no handler for SIGTERM: the signal ends it at once,
//     and the gateway's standard input ends with it.
//
// Every wait is for something the server or the bus does, bounded
// generously: the server starts in a few seconds, longer on a loaded machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BusTest.h"
#include "DatagramValues.h"

#ifndef VANTRELL_GATEWAY
#error "VANTRELL_GATEWAY must name the gateway program, or be empty"
#endif
#ifndef SIGNALK_PEERS_DIR
#error "SIGNALK_PEERS_DIR must name where scripts/setup-peers.sh installs the test peers"
#endif
#ifndef NODE_PROGRAM
#error "NODE_PROGRAM must name node, or be empty"
#endif

namespace vantrell::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPeers = SIGNALK_PEERS_DIR;
const std::string kServer = kPeers + "/node_modules/signalk-server/bin/signalk-server";
const std::string kPlugin = kPeers + "/node_modules/@signalk/signalk-autopilot";
const std::string kToNmeaPlugin = kPeers + "/node_modules/@signalk/signalk-to-nmea0183";

// The event the plugin emits its sentences on and the connection feeds to
// the gateway; seatalkOut is the plugin's default.
constexpr const char* kOutputEvent = "seatalkOut";

// An autopilot status as a ST400G course computer sends it: heading 90
// degrees (U6 06, VW 2D: 0 * 90 + 0x2D * 2), course 45 (XY 5A / 2), mode
// auto (0Z 02), no alarm, rudder 2 degrees to port (FE), TT 08.
const std::vector<SeaTalkChar> kAutoStatus = {{0x84, true},  {0x06, false}, {0x2D, false},
                                              {0x5A, false}, {0x02, false}, {0x00, false},
                                              {0xFE, false}, {0x00, false}, {0x08, false}};
constexpr double kAutoStatusHeading = 90.0;

const std::string kApi = "/signalk/v1/api/vessels/self/";

// What a user does on SignalK's autopilot page, and the keystroke datagram
// each puts on the bus. The last is a fence: the gateway works through its
// input in order, so once its datagram is on the wire, anything the first
// two could still have caused is there too.
struct Put {
    const char* path;
    const char* body;
    const char* datagram;  // as BusTrace::Text writes it
};
const Put kPuts[] = {
    {"steering/autopilot/state", R"({"value":"standby"})", "*86 11 02 FD"},
    {"steering/autopilot/actions/adjustHeading", R"({"value":1})", "*86 11 07 F8"},
    {"steering/autopilot/actions/adjustHeading", R"({"value":-1})", "*86 11 05 FA"},
};

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

struct HttpReply {
    int status = 0;  // 0: no answer (refused, reset, timed out)
    std::string body;
};

// One request on a connection of its own to the server on loopback. The
// server answers with Content-Length; the body is what follows the headers.
HttpReply Http(int port, const std::string& method, const std::string& path, const std::string& json = {}) {
    constexpr std::size_t kMaxResponse = 1 << 20;
    HttpReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return reply;
    const timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_in address = Loopback(port);
    std::string response;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (!json.empty()) {
            request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) + "\r\n";
        }
        request += "\r\n" + json;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            ssize_t n = 0;
            while (response.size() < kMaxResponse && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
                response.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(fd);
    const auto bodyAt = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.1 ", 0) != 0 || bodyAt == std::string::npos) return reply;
    reply.status = std::atoi(response.c_str() + 9);
    reply.body = response.substr(bodyAt + 4);
    return reply;
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A plugin the server is to run: its npm name, its id, and its settings.
struct Plugin {
    std::string package;
    std::string id;
    std::string configuration;  // JSON
};

// A configuration folder as a user's would be once the gateway is set up:
// one Execute connection running the gateway (with args) on the first
// serial port, and the plugins. Only what reaches beyond this machine or
// takes fixed ports is off: the NMEA and SignalK TCP servers (ports 10110
// and 8375), mDNS and the MFD announcements on the LAN, and the app
// store's look-ups on npm (the version check goes with
// SIGNALK_DISABLE_SERVER_UPDATES).
std::string WriteConfig(const std::string& scratch, int port, const std::string& args, const std::vector<Plugin>& plugins) {
    const fs::path dir = fs::path(scratch) / "signalk";
    const std::string command = std::string("'") + VANTRELL_GATEWAY + "' --port /dev/ttyS0" + args;
    WriteFile(dir / "settings.json", R"({
  "port": )" + std::to_string(port) + R"(,
  "mdns": false,
  "interfaces": {"tcp": false, "nmea-tcp": false, "mfd_webapp": false, "appstore": false},
  "pipedProviders": [{
    "id": "seatalk",
    "enabled": true,
    "pipeElements": [{
      "type": "providers/simple",
      "options": {
        "logging": false,
        "type": "Execute",
        "subOptions": {
          "command": ")" + command + R"(",
          "toChildProcess": ")" + kOutputEvent + R"(",
          "dataType": "NMEA0183"
        }
      }
    }]
  }]
}
)");
    std::string dependencies;
    for (const Plugin& plugin : plugins) {
        const std::string version = plugin.package == "@signalk/signalk-autopilot" ? "2.6.0" : "*";
        dependencies += (dependencies.empty() ? "" : ", ") + ("\"" + plugin.package + "\": \"" + version + "\"");
        fs::create_directories((dir / "node_modules" / plugin.package).parent_path());
        fs::create_directory_symlink(kPeers + "/node_modules/" + plugin.package, dir / "node_modules" / plugin.package);
        WriteFile(dir / "plugin-config-data" / (plugin.id + ".json"),
                  R"({"enabled": true, "configuration": )" + plugin.configuration + "}\n");
    }
    WriteFile(dir / "package.json", R"({"name": "vantrell-signalk-test", "version": "0.0.0", "private": true,
  "dependencies": {)" + dependencies + "}}\n");
    return dir.string();
}

// The autopilot plugin for a SeaTalk 1 pilot, emitting on kOutputEvent.
Plugin AutopilotPlugin() {
    return {"@signalk/signalk-autopilot", "autopilot",
            R"({"type": "raymarineST", "outputEvent": ")" + std::string(kOutputEvent) + R"("})"};
}

// Asks until ready() holds; false once the server has gone or limit has passed.
bool WaitFor(CVirtualBus& bus, std::chrono::seconds limit, const std::function<bool()>& ready) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (bus.Running()) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::string PutsOnBus() {
    std::string text;
    for (const Put& put : kPuts) text += (text.empty() ? "" : " | ") + std::string(put.datagram);
    return text;
}

// The session, with the server running on the bus: what went wrong, or ""
// when every step went through.
std::string Steer(CVirtualBus& bus, int port) {
    if (!WaitFor(bus, 120s, [&] { return Http(port, "GET", "/signalk").status == 200; })) {
        return "SignalK's HTTP API did not answer on port " + std::to_string(port);
    }

    // A pilot repeats its status about once a second, and so does this one
    // until SignalK has heard it: the gateway may not listen yet at first.
    int polls = 0;
    const bool engaged = WaitFor(bus, 60s, [&] {
        if (polls++ % 10 == 0) bus.Inject(kAutoStatus);
        return Http(port, "GET", kApi + "steering/autopilot/state/value").body == "\"auto\"";
    });
    if (!engaged) return "SignalK never reported steering.autopilot.state auto";
    // The heading comes from the other bytes: the datagram arrived whole.
    const HttpReply heading = Http(port, "GET", kApi + "navigation/headingMagnetic/value");
    const double degrees = std::strtod(heading.body.c_str(), nullptr) * 180.0 / std::acos(-1.0);
    if (std::abs(degrees - kAutoStatusHeading) > 0.01) {
        return "SignalK reported navigation.headingMagnetic " + heading.body + " rad, not 90 degrees";
    }

    for (const Put& put : kPuts) {
        const HttpReply reply = Http(port, "PUT", kApi + put.path, put.body);
        if (reply.status != 200) {
            return "PUT " + kApi + put.path + " " + put.body + " answered " + std::to_string(reply.status) + ": " +
                   reply.body;
        }
    }
    const std::string fence = kPuts[std::size(kPuts) - 1].datagram;
    if (!WaitFor(bus, 30s, [&] { return ReadBusLog(bus.LogSoFar()).Text().find(fence) != std::string::npos; })) {
        return "the last command never reached the bus; it holds: " + ReadBusLog(bus.LogSoFar()).Text();
    }
    return "";
}

class SignalKTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string missing = MissingPeers();
        if (!missing.empty()) {
            // CI installs the peers; a skip there would hide a broken install.
            if (std::getenv("CI") != nullptr) FAIL() << missing;
            GTEST_SKIP() << missing;
        }
        if (std::string(VANTRELL_GATEWAY).empty()) GTEST_SKIP() << "vantrell-gateway is not built in this tree";
    }

    static std::string MissingPeers() {
        if (std::string(NODE_PROGRAM).empty()) return "no node found when configuring: run scripts/setup.sh";
        if (::access(kServer.c_str(), R_OK) != 0 || ::access(kPlugin.c_str(), R_OK) != 0 ||
            ::access(kToNmeaPlugin.c_str(), R_OK) != 0) {
            return "the SignalK test peers are not installed in " + kPeers + ": run scripts/setup-peers.sh";
        }
        return "";
    }
};

// A status datagram from the pilot shows up in SignalK as auto; standby and
// +1 from SignalK's API reach the bus once each, as whole datagrams with the
// command bit on the first byte only.
TEST_F(SignalKTest, AutopilotPluginSteersThroughTheGateway) {
    CVirtualBus bus;
    const int port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    BusRun run = Command({NODE_PROGRAM, kServer, "-c", WriteConfig(bus.ScratchDir(), port, "", {AutopilotPlugin()})},
                         {"SIGNALK_DISABLE_SERVER_UPDATES=1"});
    run.limit = 240s;
    bus.Start(run);
    const std::string failure = Steer(bus, port);
    bus.Signal(SIGTERM);
    const BusResult result = bus.Wait();

    ASSERT_EQ(failure, "") << Describe(result);
    EXPECT_EQ(result.signal, SIGTERM) << "the server was no longer running\n" << Describe(result);
    const BusTrace trace = Trace(result);
    EXPECT_EQ(trace.Text(), PutsOnBus()) << Describe(result);
    EXPECT_TRUE(trace.problems.empty()) << Problems(trace);
    // SignalK shows whatever its program writes on standard error as the
    // connection's error (and logs it): a gateway that works says nothing.
    EXPECT_THAT(result.err, ::testing::Not(::testing::HasSubstr("vantrell-gateway:"))) << Describe(result);
}

// signalk-to-nmea0183 turning the course into APB, RMB and XTE on the
// event the gateway's connection reads, as the README's set-up has it.
Plugin ToNmeaPlugin() {
    const std::string event = std::string(R"(, "event": ")") + kOutputEvent + "\"}";
    return {"@signalk/signalk-to-nmea0183", "sk-to-nmea0183",
            R"({"conversions": [{"sentence": "APB")" + event + R"(, {"sentence": "RMB")" + event +
                R"(, {"sentence": "XTE")" + event + "]}"};
}

// The server's course calculations (cross-track error, bearing, distance),
// along the rhumb line as RMB and APB mean them.
Plugin CoursePlugin() {
    return {"@signalk/course-provider", "course-provider",
            R"({"notifications": {"sound": false, "enableArrival": false, "enablePerpendicular": false},
  "calculations": {"method": "Rhumbline"}})"};
}

std::vector<SeaTalkChar> Chars(const DatagramValue& value) {
    const std::vector<std::uint8_t> bytes = EncodeDatagram(value);
    std::vector<SeaTalkChar> chars;
    for (std::size_t i = 0; i < bytes.size(); ++i) chars.push_back({bytes[i], i == 0});
    return chars;
}

// A SeaTalk GPS's second on the bus, standing still at 52 deg N,
// 4 deg lonMinutes' E, with a compass's variation of 2 degrees west.
void InjectGpsSecond(CVirtualBus& bus, double lonMinutes) {
    bus.Inject(Chars(Latitude{52, 22.0, false}));
    bus.Inject(Chars(Longitude{4, lonMinutes, true}));
    bus.Inject(Chars(SpeedOverGround{0}));
    bus.Inject(Chars(MagneticCourseOverGround{0}));
    bus.Inject(Chars(MagneticVariation{-2}));
}
constexpr double kVariationEast = -2;

// The number after "name": in a JSON text; NaN when there is none.
double JsonNumber(const std::string& json, const std::string& name) {
    const std::size_t at = json.find("\"" + name + "\":");
    if (at == std::string::npos) return std::nan("");
    return std::strtod(json.c_str() + at + name.size() + 3, nullptr);
}

// The last 85 the gateway put on the wire, decoded by the reference.
std::optional<NavigationToWaypoint> LastRoute(const BusTrace& trace) {
    std::optional<NavigationToWaypoint> last;
    for (const std::vector<SeaTalkChar>& datagram : trace.Datagrams()) {
        std::vector<std::uint8_t> bytes;
        for (const SeaTalkChar& ch : datagram) bytes.push_back(ch.value);
        if (bytes.empty() || bytes[0] != 0x85) continue;
        if (const std::optional<DatagramValue> value = DecodeDatagram(bytes.data(), bytes.size())) {
            last = std::get<NavigationToWaypoint>(*value);
        }
    }
    return last;
}

// A destination set through the course API, 4 nm north of where the boat
// was; the boat then a minute of longitude east of its track. What went
// wrong, or "" once the gateway has put the route on the wire.
std::string Navigate(CVirtualBus& bus, int port, std::string& calcValues) {
    if (!WaitFor(bus, 120s, [&] { return Http(port, "GET", "/signalk").status == 200; })) {
        return "SignalK's HTTP API did not answer on port " + std::to_string(port);
    }
    int polls = 0;
    const bool positioned = WaitFor(bus, 60s, [&] {
        if (polls++ % 10 == 0) InjectGpsSecond(bus, 53.0);
        return Http(port, "GET", kApi + "navigation/position/value").body.find("latitude") != std::string::npos;
    });
    if (!positioned) return "SignalK never reported the position the GPS datagrams carried";
    const HttpReply destination = Http(port, "PUT", "/signalk/v2/api/vessels/self/navigation/course/destination",
                                       R"({"position": {"latitude": 52.4333333, "longitude": 4.8833333}})");
    if (destination.status != 200) {
        return "PUT course/destination answered " + std::to_string(destination.status) + ": " + destination.body;
    }
    polls = 0;
    const bool routed = WaitFor(bus, 60s, [&] {
        if (polls++ % 10 == 0) InjectGpsSecond(bus, 54.0);
        const std::optional<NavigationToWaypoint> route = LastRoute(ReadBusLog(bus.LogSoFar()));
        return route && route->crossTrackNauticalMiles && *route->crossTrackNauticalMiles > 0.3;
    });
    if (!routed) return "the course never reached the bus as 85; it holds: " + ReadBusLog(bus.LogSoFar()).Text();
    // The boat stands still, so the course stands still too; one more
    // second lets the last sentences of this position reach the wire.
    InjectGpsSecond(bus, 54.0);
    std::this_thread::sleep_for(1500ms);
    calcValues = Http(port, "GET", "/signalk/v2/api/vessels/self/navigation/course/calcValues").body;
    return "";
}

// The real server, its course calculations and signalk-to-nmea0183 make
// APB, RMB and XTE of a destination; the gateway, taking them with
// --accept nmea, puts 85 on the wire with the server's cross-track error,
// side to steer, bearing and distance, to the datagram's resolution. The
// position came from SeaTalk datagrams through the same gateway.
TEST_F(SignalKTest, ACourseSetInSignalKReachesThePilotAs85) {
    CVirtualBus bus;
    const int port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    BusRun run = Command({NODE_PROGRAM, kServer, "-c",
                          WriteConfig(bus.ScratchDir(), port, " --accept stalk,nmea", {ToNmeaPlugin(), CoursePlugin()})},
                         {"SIGNALK_DISABLE_SERVER_UPDATES=1"});
    run.limit = 240s;
    bus.Start(run);
    std::string calcValues;
    const std::string failure = Navigate(bus, port, calcValues);
    bus.Signal(SIGTERM);
    const BusResult result = bus.Wait();
    ASSERT_EQ(failure, "") << Describe(result);

    const BusTrace trace = Trace(result);
    EXPECT_TRUE(trace.problems.empty()) << Problems(trace);
    const std::optional<NavigationToWaypoint> route = LastRoute(trace);
    ASSERT_TRUE(route && route->crossTrackNauticalMiles && route->bearingDegrees && route->distanceNauticalMiles)
        << trace.Text();
    const double xte = JsonNumber(calcValues, "crossTrackError") / 1852.0;
    const double bearingTrue = JsonNumber(calcValues, "bearingTrue") * 180.0 / std::acos(-1.0);
    const double distance = JsonNumber(calcValues, "distance") / 1852.0;
    ASSERT_FALSE(std::isnan(xte) || std::isnan(bearingTrue) || std::isnan(distance)) << calcValues;
    // The sentences round: the cross-track error to 0.001 nm, the distance
    // to 0.01 nm, bearings to whole degrees; 85 carries hundredths of a
    // mile and half degrees.
    EXPECT_NEAR(*route->crossTrackNauticalMiles, std::abs(xte), 0.0051) << calcValues;
    EXPECT_EQ(route->steerRight, xte < 0) << "SignalK's cross-track error is positive to steer left";
    EXPECT_NEAR(*route->distanceNauticalMiles, distance, 0.0101) << calcValues;
    // RMB's bearing is true, APB's magnetic: whichever came last.
    const double expected = route->bearingTrue ? bearingTrue : bearingTrue - kVariationEast;
    double difference = std::fmod(std::abs(*route->bearingDegrees - expected), 360.0);
    difference = std::min(difference, 360.0 - difference);
    EXPECT_LE(difference, 0.75) << (route->bearingTrue ? "true" : "magnetic") << " bearing " << *route->bearingDegrees
                                << ", the server's true bearing " << bearingTrue;
    // Nothing but data went on the bus: 85, and 82 only with a name (this
    // server's course API names no waypoint).
    for (const std::vector<SeaTalkChar>& datagram : trace.Datagrams()) {
        ASSERT_FALSE(datagram.empty());
        EXPECT_TRUE(datagram[0].value == 0x85 || datagram[0].value == 0x82) << FormatChars(datagram);
    }
}

}  // namespace
}  // namespace vantrell::e2e
