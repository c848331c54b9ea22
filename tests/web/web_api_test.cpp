// The JSON API over a real loopback socket, with a real image library in a temporary folder and
// the drive server it changes. The test is the client: it writes raw HTTP without waiting and
// turns the event loop until the server has answered.
#include "web_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "board_thread.h"
#include "server_host.h"
#include "test_support.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

// One client connection, never blocking: what it has to send goes as the socket takes it, and
// what comes back is gathered on each turn of the event loop.
class TClient {
 public:
  // From `from` to `to`, both loopback addresses (all of 127.0.0.0/8 is this machine's), as so
  // many clients of their own; a `receiveBuffer` above 0 makes the client's side small, so that
  // what it does not read stays with the server.
  explicit TClient(quint16 port, const char* from = nullptr, const char* to = "127.0.0.1",
                   int receiveBuffer = 0) {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
      ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (from) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &source.sin_addr);
      EXPECT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, to, &address.sin_addr);
    // The system completes a loopback connection by itself; the server accepts it later.
    EXPECT_EQ(::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::fcntl(Fd, F_SETFL, O_NONBLOCK);
  }
  ~TClient() { Close(); }
  void Send(const QByteArray& bytes) {
    Out += bytes;
    Pump();
  }
  void Close() {
    if (Fd >= 0)
      ::close(Fd);
    Fd = -1;
  }
  // Sends what it can and takes nothing: a client that does not read.
  void PumpOut() {
    while (Fd >= 0 && !Out.isEmpty()) {
      const ssize_t n = ::send(Fd, Out.constData(), Out.size(), MSG_NOSIGNAL);
      if (n <= 0)
        break;
      Out.remove(0, n);
    }
  }
  // Sends and receives what it can; true once the server has closed the connection.
  bool Pump() {
    while (Fd >= 0 && !Out.isEmpty()) {
      const ssize_t n = ::send(Fd, Out.constData(), Out.size(), MSG_NOSIGNAL);
      if (n <= 0)
        break;
      Out.remove(0, n);
    }
    char buffer[65536];
    while (Fd >= 0 && !Ended) {
      const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
      if (n > 0)
        In.append(buffer, n);
      else if (n == 0 || errno != EAGAIN)
        Ended = true, Error = n == 0 ? 0 : errno;
      else
        break;
    }
    return Ended;
  }
  QByteArray In;
  bool Ended = false;
  int Error = 0;  // why the connection ended, when it was not a close (ECONNRESET: a reset)

 private:
  int Fd = -1;
  QByteArray Out;
};

struct TReply {
  int Status = 0;
  QByteArray Head, Body;
  QJsonObject Json() const { return QJsonDocument::fromJson(Body).object(); }
  QString Error() const { return Json()["error"].toString(); }
};

// True at most once every `everyMs`: a client that trickles sends a byte now and then, not at
// every turn of the loop.
class TTrickle {
 public:
  explicit TTrickle(int everyMs) : Every(everyMs) {}
  bool Due() {
    const auto now = std::chrono::steady_clock::now();
    if (now < Next)
      return false;
    Next = now + std::chrono::milliseconds(Every);
    return true;
  }

 private:
  int Every;
  std::chrono::steady_clock::time_point Next{};
};

TReply Split(const QByteArray& raw) {
  TReply reply;
  const qsizetype end = raw.indexOf("\r\n\r\n");
  if (end < 0)
    return reply;
  reply.Head = raw.left(end);
  reply.Body = raw.mid(end + 4);
  reply.Status = raw.mid(9, 3).toInt();
  return reply;
}

class WebApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Lib = Dir.Path() / "lib";
    fs::create_directory(Lib);
    Dir.SizedFile("lib/a.dsk", 35 * 4384);
    Dir.File("lib/b.dsk", test::Pattern(77 * 4384, 3));
    Outside = Dir.File("secret.dsk", test::Pattern(4384, 9));
    fs::create_symlink(Outside, Lib / "out.dsk");
    ASSERT_EQ(::mkfifo((Lib / "fifo.dsk").c_str(), 0644), 0);
  }

  void Start(const QString& passwordFile = {},
             const QHostAddress& address = QHostAddress(QHostAddress::LocalHost),
             const QStringList& hosts = {}) {
    TWebOptions options;
    options.Hosts = hosts;
    options.Images = QString::fromStdString(Lib.string());
    options.Web = true;
    options.Address = address;
    options.PasswordFile = passwordFile;
    options.MaxImageSize = MaxImage;
    TWebContext context{.Server = Host.Server(),
                        .Mounts = Mounts,
                        .Line = Host.Line(),
                        .Say = [this](const std::string& line) { Said.push_back(line); }};
    QString message;
    TWebTiming timing = Timing;
    timing.FirstFailureDelayMs = FirstFailureDelayMs;
    timing.Clock = [this] { return std::chrono::steady_clock::now() + Skew; };
    Web = TWebService::Start(options, context, message, timing, Limits);
    ASSERT_TRUE(Web) << message.toStdString();
    Port = Web->Server()->Port();
  }

  QByteArray Raw(const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
                 const QByteArray& extra = {}) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(Port) +
           "\r\n" + extra +
           (body.isEmpty() && method == "GET"
                ? QByteArray()
                : "Content-Length: " + QByteArray::number(body.size()) + "\r\n") +
           "\r\n" + body;
  }
  TReply Exchange(const QByteArray& raw) {
    TClient client(Port);
    client.Send(raw);
    EXPECT_TRUE(test::TurnUntil([&] { return client.Pump(); }));
    return Split(client.In);
  }
  TReply Call(const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
              const QByteArray& extra = {}) {
    return Exchange(Raw(method, target, body, extra));
  }
  // A line the test plays the board on, fed by hand.
  test::TScriptedLink& Board() {
    if (!Line) {
      auto owned = std::make_unique<test::TScriptedLink>();
      Line = owned.get();
      Host.Line().Use(std::move(owned), "scripted", 115200);
    }
    return *Line;
  }
  // The board's status poll: `drive` addressed, its head loaded or not, on `track`.
  void Stat(int drive, bool headLoaded, int track) {
    Board().Arrive(test::FrameBytes("STAT",
                                    static_cast<std::uint16_t>(drive | (headLoaded ? 0x100 : 0)),
                                    static_cast<std::uint16_t>(track)));
  }
  QJsonObject Drive(int drive) {
    return Call("GET", "/api/status").Json()["drives"].toArray()[drive].toObject();
  }
  TServerTiming SkewedTiming() {
    TServerTiming timing;
    timing.Clock = [this] { return SteadyNow() + ServerSkew; };
    return timing;
  }
  // The board writes a track and is told it is written.
  void Write(int drive, int track) {
    test::TScriptedLink& line = Board();
    line.Sent.clear();
    line.Arrive(test::FrameBytes("WRIT", DriveTrack(drive, track), 4384));
    line.Arrive(test::Block(test::Pattern(4384, static_cast<std::uint8_t>(track))));
    ASSERT_EQ(test::Bytes(line.Sent.end() - 10, line.Sent.end()),
              test::FrameBytes("WSTA", wsOK, 0));
  }
  bool NoTemporaryFiles() {
    for (const auto& entry : fs::directory_iterator(Lib))
      if (entry.path().filename().string().starts_with("."))
        return false;
    return true;
  }

  test::TTempDir Dir;
  fs::path Lib, Outside;
  test::TRecordingDisplay Display;
  test::TRecordingEvents Events;
  // How far the server's clock is ahead of the real one: a test moves its flush schedule on so.
  std::chrono::milliseconds ServerSkew{0};
  // Lines by name, as the servers make them; a test may put a scripted source in its place.
  TPortOpener Opener = LineOpener();
  TServerHost Host{Display, Events, SkewedTiming(),
                   [this](const std::string& name, int speed, TPortFailure& failure) {
                     return Opener(name, speed, failure);
                   }};
  TDriveMounts Mounts{Host.Server()};
  // The board's side of the line, made by Board().
  test::TScriptedLink* Line = nullptr;
  std::vector<std::string> Said;
  qint64 MaxImage = 80 * 4384;
  THttpLimits Limits;
  int FirstFailureDelayMs = 1;
  TWebTiming Timing = [] {
    TWebTiming timing;
    timing.NewsIntervalMs = 60 * 60 * 1000;  // news only when the test ticks
    return timing;
  }();
  // How far the back-off's clock is ahead of the real one: a test moves it by hand.
  std::chrono::milliseconds Skew{0};
  std::unique_ptr<TWebService> Web;
  quint16 Port = 0;
};

TEST_F(WebApiTest, StatusNamesThePortAndSixteenDrives) {
  Start();
  ASSERT_EQ(Call("POST", "/api/drives/2/mount", R"({"image": "a.dsk"})").Status, 200);
  Stat(2, true, 17);
  const TReply reply = Call("GET", "/api/status");
  ASSERT_EQ(reply.Status, 200);
  EXPECT_TRUE(reply.Head.contains("Content-Type: application/json"));
  const QJsonObject status = reply.Json();
  EXPECT_FALSE(status["version"].toString().isEmpty());
  EXPECT_EQ(status["port"].toObject()["state"], "open");
  EXPECT_EQ(status["port"].toObject()["name"], "scripted");
  EXPECT_EQ(status["port"].toObject()["speed"], 115200);
  const QJsonArray drives = status["drives"].toArray();
  ASSERT_EQ(drives.size(), 16);
  const QJsonObject two = drives[2].toObject();
  for (const char* key : {"drive", "image", "path", "size", "maxTrack", "writeProtected", "enabled",
                          "headLoaded", "track", "reads", "writes", "errors"})
    EXPECT_TRUE(two.contains(key)) << key;
  EXPECT_EQ(two["drive"], 2);
  EXPECT_EQ(two["image"], "a.dsk");
  EXPECT_EQ(two["origin"], "page");
  EXPECT_EQ(two["enabled"], true);
  EXPECT_EQ(two["headLoaded"], true);
  EXPECT_EQ(two["track"], 17);
  EXPECT_EQ(drives[3].toObject()["enabled"], false);
  EXPECT_TRUE(drives[3].toObject()["track"].isNull());
}

// Whether what the board was told is written is on the disk, drive by drive and in all: from
// the writes until the flush, which the server's clock, moved on, brings.
TEST_F(WebApiTest, StatusSaysWhatIsNotOnTheDiskYetAndWhenItWillBe) {
  Start();
  ASSERT_EQ(Call("POST", "/api/drives/3/mount", R"({"image": "b.dsk"})").Status, 200);
  ASSERT_EQ(Call("POST", "/api/drives/5/mount", R"({"image": "a.dsk"})").Status, 200);
  const QJsonObject before = Call("GET", "/api/status").Json()["onDisk"].toObject();
  EXPECT_EQ(before["said"], "all written");
  EXPECT_EQ(before["waiting"], 0);
  EXPECT_TRUE(before["dueSeconds"].isNull());
  EXPECT_EQ(before["failed"].toArray(), QJsonArray{});

  Write(3, 5);
  Write(5, 1);
  Write(3, 2);
  const QJsonObject status = Call("GET", "/api/status").Json();
  const QJsonObject all = status["onDisk"].toObject();
  EXPECT_EQ(all["said"], "3 tracks being written");
  EXPECT_EQ(all["waiting"], 3);
  EXPECT_EQ(all["dueSeconds"], 3);
  EXPECT_TRUE(
      all["detail"].toString().contains("(drive 3: 2, drive 5: 1): they will be within 3 s"))
      << all["detail"].toString().toStdString();
  const QJsonArray drives = status["drives"].toArray();
  EXPECT_EQ(drives[3].toObject()["onDisk"].toObject()["said"], "2 tracks being written");
  EXPECT_EQ(drives[5].toObject()["onDisk"].toObject()["said"], "1 track being written");
  EXPECT_EQ(drives[4].toObject()["onDisk"].toObject()["said"], "all written") << "empty";

  // A second after the last write the server has put them on the disk.
  ServerSkew += std::chrono::milliseconds(1100);
  Host.Tick();
  const QJsonObject after = Call("GET", "/api/status").Json();
  EXPECT_EQ(after["onDisk"].toObject()["said"], "all written");
  EXPECT_EQ(after["drives"].toArray()[3].toObject()["onDisk"].toObject()["waiting"], 0);
}

// A drive swapped for another image counts that image's work from 0; the totals keep it all.
TEST_F(WebApiTest, ASwappedDrivesCountsStartAt0AndTheTotalsKeepThem) {
  Start();
  ASSERT_EQ(Call("POST", "/api/drives/2/mount", R"({"image": "b.dsk"})").Status, 200);
  Board().Arrive(test::FrameBytes("READ", DriveTrack(2, 1), 4384));
  Write(2, 4);
  Board().Arrive(test::FrameBytes("READ", DriveTrack(2, 100), 4384));  // past the end
  EXPECT_EQ(Drive(2)["reads"], 1);
  EXPECT_EQ(Drive(2)["writes"], 1);
  EXPECT_EQ(Drive(2)["errors"], 1);
  ASSERT_EQ(Call("POST", "/api/drives/2/unmount").Status, 200);
  EXPECT_EQ(Drive(2)["reads"], 0) << "an empty drive shows no old counts";
  ASSERT_EQ(Call("POST", "/api/drives/2/mount", R"({"image": "a.dsk"})").Status, 200);
  for (const char* key : {"reads", "writes", "errors"})
    EXPECT_EQ(Drive(2)[key], 0) << key;
  Board().Arrive(test::FrameBytes("READ", DriveTrack(2, 0), 4384));
  EXPECT_EQ(Drive(2)["reads"], 1);
  const QJsonObject totals = Call("GET", "/api/status").Json()["totals"].toObject();
  EXPECT_EQ(totals["reads"], 2);
  EXPECT_EQ(totals["writes"], 1);
  EXPECT_EQ(totals["errors"], 1);
}

// A network line is named on the page as it was given: listening for an emulator (open from the
// start) or a serial server still being connected to (not open yet, and never "lost": it was
// never had). That serial server takes the connection and never answers the line's set-up.
TEST_F(WebApiTest, StatusNamesANetworkLineAsGiven) {
  Start();
  const int listening = test::FreeLoopbackPort();
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  struct TCase {
    std::string Name;
    std::vector<std::string> States;
  };
  const TCase cases[] = {
      {"tcp-listen:127.0.0.1:" + std::to_string(listening), {"open"}},
      {"rfc2217:127.0.0.1:" + std::to_string(silent.serverPort()), {"connecting"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string reason;
    EXPECT_TRUE(Host.Line().Open({c.Name, 460800, true}, reason)) << reason;
    const QJsonObject port = Call("GET", "/api/status").Json()["port"].toObject();
    EXPECT_EQ(port["name"].toString().toStdString(), c.Name);
    EXPECT_NE(std::find(c.States.begin(), c.States.end(), port["state"].toString().toStdString()),
              c.States.end())
        << port["state"].toString().toStdString();
    Host.Line().Close();
  }
}

// The page says where the port stands as the owner of the line sees it, with why it is not
// open.
TEST_F(WebApiTest, StatusSaysWhereThePortStandsAndWhy) {
  test::TScriptedLink* made = nullptr;
  TLineState making = TLineState::Connecting;
  bool present = false;
  Opener = [&](const std::string& name, int,
               TPortFailure& failure) -> std::unique_ptr<ISerialLink> {
    if (!present) {
      failure = {TPortProblem::NotFound, "No such file or directory"};
      return nullptr;
    }
    auto line = std::make_unique<test::TScriptedLink>(making);
    line->Why = {TPortProblem::Other, "connecting to " + name};
    made = line.get();
    return line;
  };
  Start();
  auto port = [&] { return Call("GET", "/api/status").Json()["port"].toObject(); };
  auto said = [&] {
    const QJsonObject now = port();
    return now["state"].toString().toStdString() +
           (now["why"].isNull() ? "" : " (" + now["why"].toString().toStdString() + ")");
  };
  EXPECT_EQ(said(), "closed");
  std::string reason;
  EXPECT_TRUE(Host.Line().Open({"/dev/ttyVorlaneMissing", 9600, true}, reason));
  EXPECT_EQ(said(), "waiting (not found)");
  EXPECT_EQ(port()["speed"], 9600);
  present = true;
  EXPECT_TRUE(Host.Line().Open({"rfc2217:box:2000", 460800, false}, reason));
  EXPECT_EQ(said(), "connecting (connecting to rfc2217:box:2000)");
  made->Connect();
  EXPECT_EQ(said(), "open");
  made->Fail({TPortProblem::Other, "the connection was closed by the far end"});
  EXPECT_EQ(said(), "lost (the connection was closed by the far end)");
  Host.Line().Close();
  EXPECT_EQ(said(), "closed");
}

TEST_F(WebApiTest, LibraryListsImagesOnly) {
  Start();
  const TReply reply = Call("GET", "/api/images");
  ASSERT_EQ(reply.Status, 200);
  const QJsonArray images = reply.Json()["images"].toArray();
  ASSERT_EQ(images.size(), 2);  // no link, no FIFO
  EXPECT_EQ(images[0].toObject()["name"], "a.dsk");
  EXPECT_EQ(images[0].toObject()["maxTrack"], MaxTrackForSize(35 * 4384));
  EXPECT_EQ(images[1].toObject()["name"], "b.dsk");
  EXPECT_EQ(images[1].toObject()["size"], 77 * 4384);
}

// The tracks an image holds are its size over a track's, whatever the gauge's scale makes of
// it; what is left over is said.
TEST_F(WebApiTest, LibraryCountsTheTracksEachImageHolds) {
  Dir.SizedFile("lib/forty.dsk", 40 * 4384);
  Dir.SizedFile("lib/eighty.dsk", 80 * 4384);
  Dir.SizedFile("lib/odd.dsk", 1000);
  Dir.SizedFile("lib/forty-and-a-bit.dsk", 40 * 4384 + 10);
  Start();
  const struct {
    const char* name;
    int tracks;
    bool noted;
  } cases[] = {
      {"a.dsk", 35, false},      {"b.dsk", 77, false},
      {"eighty.dsk", 80, false}, {"forty-and-a-bit.dsk", 40, true},
      {"forty.dsk", 40, false},  {"odd.dsk", 0, true},
  };
  const QJsonArray images = Call("GET", "/api/images").Json()["images"].toArray();
  ASSERT_EQ(images.size(), static_cast<qsizetype>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const QJsonObject image = images[static_cast<qsizetype>(i)].toObject();
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(image["name"], cases[i].name);
    EXPECT_EQ(image["tracks"], cases[i].tracks);
    EXPECT_EQ(image["sizeNote"].isString(), cases[i].noted);
  }
  EXPECT_EQ(images[5].toObject()["sizeNote"],
            "1,000 bytes is not a whole number of 4,384-byte tracks: the last part of a track is "
            "not served");
}

TEST_F(WebApiTest, MountAndUnmount) {
  Start();
  const struct {
    QByteArray Target, Body;
    int Status;
  } cases[] = {
      {"/api/drives/3/mount", R"({"image": "b.dsk"})", 200},
      {"/api/drives/3/mount", R"({"image": "a.dsk"})", 409},  // the drive holds one
      {"/api/drives/4/mount", R"({"image": "b.dsk", "writeProtect": true})", 200},
      {"/api/drives/5/mount", R"({"image": "none.dsk"})", 404},
      {"/api/drives/5/mount", R"({"image": "out.dsk"})", 404},  // a link out of the library
      {"/api/drives/5/mount", R"({"image": "fifo.dsk"})", 404},
      {"/api/drives/5/mount", R"({"image": "../secret.dsk"})", 400},
      {"/api/drives/5/mount", R"({"image": "/etc/passwd"})", 400},
      {"/api/drives/5/mount", R"({"image": 3})", 400},
      {"/api/drives/5/mount", R"({"image": "a.dsk", "writeProtect": "yes"})", 400},
      {"/api/drives/5/mount", "not json", 400},
      {"/api/drives/16/mount", R"({"image": "a.dsk"})", 400},
      {"/api/drives/-1/mount", R"({"image": "a.dsk"})", 400},
      {"/api/drives/x/mount", R"({"image": "a.dsk"})", 400},
      {"/api/drives/5/unmount", "", 409},  // empty
      {"/api/drives/3/unmount", "", 200},
      {"/api/drives/3/unmount", "", 409},
  };
  for (const auto& c : cases) {
    const TReply reply = Call("POST", c.Target, c.Body);
    EXPECT_EQ(reply.Status, c.Status) << c.Target.toStdString() << " " << c.Body.toStdString();
    if (reply.Status >= 400)
      EXPECT_FALSE(reply.Error().isEmpty()) << c.Target.toStdString();
  }
  const QJsonObject four = Drive(4);
  EXPECT_EQ(four["image"], "b.dsk");
  EXPECT_EQ(four["path"], QString::fromStdString((Lib / "b.dsk").string()));
  EXPECT_EQ(four["size"], 77 * 4384);
  EXPECT_EQ(four["maxTrack"], MaxTrackForSize(77 * 4384));
  EXPECT_EQ(four["writeProtected"], true);
  EXPECT_TRUE(four["sizeNote"].isNull()) << "77 whole tracks: nothing to say";
  EXPECT_TRUE(Drive(3)["path"].isNull());
  EXPECT_TRUE(Host.Server().Table().IsMounted(4));
  EXPECT_FALSE(Host.Server().Table().IsMounted(3));
  EXPECT_EQ(Mounts.Holding(4)->Shown, (Lib / "b.dsk").string());  // the log names it
  const QJsonArray images = Call("GET", "/api/images").Json()["images"].toArray();
  EXPECT_EQ(images[1].toObject()["drives"].toArray(), QJsonArray{4});
}

// An image the board cannot have whole is mounted as any other, and the page says what is not
// served.
TEST_F(WebApiTest, ADriveSaysWhatOfItsImageIsNotServed) {
  Dir.SizedFile("lib/odd.dsk", 1000);
  Start();
  ASSERT_EQ(Call("POST", "/api/drives/6/mount", R"({"image": "odd.dsk"})").Status, 200);
  EXPECT_EQ(Drive(6)["sizeNote"],
            "1,000 bytes is not a whole number of 4,384-byte tracks: the last part of a track is "
            "not served");
  EXPECT_TRUE(Host.Server().Table().IsMounted(6));
}

TEST_F(WebApiTest, CreateBlankImages) {
  Start();
  const struct {
    QByteArray Body;
    int Status;
  } cases[] = {
      {R"({"name": "new.dsk", "tracks": 77})", 201},
      {R"({"name": "new.dsk", "tracks": 35})", 409},
      {R"({"name": "out.dsk", "tracks": 35})", 409},
      {R"({"name": "../new.dsk", "tracks": 35})", 400},
      {R"({"name": ".new.dsk", "tracks": 35})", 400},
      {R"({"name": "z.dsk", "tracks": 0})", 400},
      {R"({"name": "z.dsk", "tracks": 81})", 400},  // above the size limit
      {R"({"name": "z.dsk", "tracks": 1.5})", 400},
      {R"({"name": "z.dsk"})", 400},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Call("POST", "/api/images", c.Body).Status, c.Status) << c.Body.toStdString();
  EXPECT_EQ(fs::file_size(Lib / "new.dsk"), 77u * 4384);
  // Logged as an upload is, once: the refusals make nothing and say nothing.
  EXPECT_EQ(Said, std::vector<std::string>{"vorlane-headless: web: image " +
                                           (Lib / "new.dsk").string() + " made, 77 blank tracks"});
  EXPECT_FALSE(fs::exists(Lib / "z.dsk"));
  EXPECT_FALSE(fs::exists(Dir.Path() / "new.dsk"));
}

TEST_F(WebApiTest, UploadsReplaceWholeImagesOnly) {
  Start();
  // A whole 77-track image, far above the small-body limit, arrives byte for byte.
  const test::Bytes pattern = test::Pattern(77 * 4384, 5);
  const QByteArray data(reinterpret_cast<const char*>(pattern.data()),
                        static_cast<qsizetype>(pattern.size()));
  EXPECT_EQ(Call("PUT", "/api/images/up.dsk", data).Status, 201);
  EXPECT_EQ(test::ReadFile(Lib / "up.dsk"), pattern);
  // Replaced only when asked: a plain PUT over a name that is taken changes nothing.
  const TReply plain = Call("PUT", "/api/images/up.dsk", QByteArray(4384, 'y'));
  EXPECT_EQ(plain.Status, 409);
  EXPECT_TRUE(plain.Error().contains("replace=1")) << plain.Error().toStdString();
  EXPECT_EQ(test::ReadFile(Lib / "up.dsk"), pattern);
  EXPECT_EQ(Call("PUT", "/api/images/up.dsk?replace=1", QByteArray(4384, 'y')).Status, 200);
  EXPECT_EQ(fs::file_size(Lib / "up.dsk"), 4384u);
  EXPECT_EQ(Call("PUT", "/api/images/up.dsk", QByteArray(2 * 4384, 'z'), "If-Match: *\r\n").Status,
            200);
  EXPECT_EQ(fs::file_size(Lib / "up.dsk"), 2u * 4384);
  // An empty body is no image, new or replacing.
  EXPECT_EQ(Call("PUT", "/api/images/empty.dsk", {}).Status, 400);
  EXPECT_EQ(Call("PUT", "/api/images/up.dsk?replace=1", {}).Status, 400);
  EXPECT_FALSE(fs::exists(Lib / "empty.dsk"));
  EXPECT_EQ(fs::file_size(Lib / "up.dsk"), 2u * 4384);

  ASSERT_EQ(Call("POST", "/api/drives/0/mount", R"({"image": "up.dsk"})").Status, 200);
  EXPECT_EQ(Call("PUT", "/api/images/up.dsk?replace=1", data).Status, 409);
  EXPECT_EQ(fs::file_size(Lib / "up.dsk"), 2u * 4384);

  const struct {
    QByteArray Target;
    int Status;
  } refused[] = {
      {"/api/images/%2e%2e", 400},        {"/api/images/..%2Fescape.dsk", 400},
      {"/api/images/.hidden", 400},       {"/api/images/%2Ftmp%2Fescape.dsk", 400},
      {"/api/images/../escape.dsk", 404}, {"/api/images/out.dsk", 409},
      {"/api/images/fifo.dsk", 409},      {"/api/images/a%zz", 400},
  };
  for (const auto& c : refused)
    EXPECT_EQ(Call("PUT", c.Target, "data").Status, c.Status) << c.Target.toStdString();
  EXPECT_EQ(test::ReadFile(Outside), test::Pattern(4384, 9));
  EXPECT_FALSE(fs::exists(Dir.Path() / "escape.dsk"));
  EXPECT_FALSE(fs::exists("/tmp/escape.dsk"));

  // Above the limit: refused from its head, before any of it is stored.
  const TReply large =
      Exchange("PUT /api/images/big.dsk HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(Port) +
               "\r\nContent-Length: " + QByteArray::number(MaxImage + 1) + "\r\n\r\n");
  EXPECT_EQ(large.Status, 413);
  EXPECT_FALSE(fs::exists(Lib / "big.dsk"));
  EXPECT_EQ(Call("PUT", "/api/images/nolength.dsk", {}, "Transfer-Encoding: chunked\r\n").Status,
            400);

  // Broken off half way: nothing of it stays.
  {
    TClient client(Port);
    client.Send("PUT /api/images/half.dsk HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(Port) +
                "\r\nContent-Length: 20000\r\n\r\n" + QByteArray(10000, 'h'));
    test::TurnUntil([&] { return !NoTemporaryFiles(); });
    client.Close();
  }
  EXPECT_TRUE(test::TurnUntil([&] { return NoTemporaryFiles(); }));
  EXPECT_FALSE(fs::exists(Lib / "half.dsk"));
}

TEST_F(WebApiTest, DownloadIsTheImageAsWritten) {
  Start();
  const TReply reply = Call("GET", "/api/images/b.dsk");
  ASSERT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, QByteArray::fromStdString(test::ReadText(Lib / "b.dsk")));
  EXPECT_TRUE(reply.Head.contains("Content-Disposition: attachment; filename*=UTF-8''b.dsk"));
  for (const QByteArray target :
       {"/api/images/out.dsk", "/api/images/fifo.dsk", "/api/images/none.dsk"})
    EXPECT_EQ(Call("GET", target).Status, 404) << target.toStdString();
  EXPECT_EQ(Call("GET", "/api/images/%2e%2e%2fsecret.dsk").Status, 400);
  EXPECT_EQ(Call("GET", "/api/images/..%2F..%2Fetc%2Fpasswd").Status, 400);
}

// A copy handed out holds what the board wrote, and that is on the device first: a power cut
// just after the download must not leave the machine with less than the copy.
TEST_F(WebApiTest, DownloadOfAMountedImageFlushesItsWrittenTracksFirst) {
  Start();
  ASSERT_EQ(Call("POST", "/api/drives/3/mount", R"({"image": "b.dsk"})").Status, 200);
  test::TScriptedLink& line = Board();
  const test::Bytes track = test::Pattern(4384, 7);
  line.Arrive(test::FrameBytes("WRIT", DriveTrack(3, 5), 4384));
  line.Arrive(test::Block(track));
  ASSERT_TRUE(Host.Server().Table().AnyUnflushed()) << "the write did not happen";

  const TReply reply = Call("GET", "/api/images/b.dsk");
  ASSERT_EQ(reply.Status, 200);
  EXPECT_FALSE(Host.Server().Table().AnyUnflushed()) << "handed out before it was flushed";
  EXPECT_EQ(reply.Body.mid(5 * 4384, 4384),
            QByteArray(reinterpret_cast<const char*>(track.data()), 4384));
}

TEST_F(WebApiTest, DeleteOnlyUnmountedImages) {
  Start();
  ASSERT_EQ(Call("POST", "/api/drives/1/mount", R"({"image": "a.dsk"})").Status, 200);
  EXPECT_EQ(Call("DELETE", "/api/images/a.dsk").Status, 409);
  EXPECT_EQ(Call("DELETE", "/api/images/b.dsk").Status, 204);
  EXPECT_EQ(Call("DELETE", "/api/images/b.dsk").Status, 404);
  EXPECT_EQ(Call("DELETE", "/api/images/out.dsk").Status, 404);
  EXPECT_EQ(Call("DELETE", "/api/images/%2e%2e").Status, 400);
  EXPECT_TRUE(fs::exists(Lib / "a.dsk"));
  EXPECT_FALSE(fs::exists(Lib / "b.dsk"));
  EXPECT_TRUE(fs::is_symlink(Lib / "out.dsk"));
  EXPECT_TRUE(fs::exists(Outside));
}

// An image on its way into a drive (held back by a track write to another drive) is as good as
// in it: it is neither deleted nor replaced meanwhile, and the drive gets the very file.
TEST_F(WebApiTest, AnImageOnItsWayIntoADriveIsNeitherDeletedNorReplaced) {
  Start();
  ASSERT_EQ(Call("POST", "/api/drives/3/mount", R"({"image": "a.dsk"})").Status, 200);
  test::TScriptedLink& line = Board();
  line.Arrive(test::FrameBytes("WRIT", DriveTrack(3, 1), 4384));
  ASSERT_TRUE(Host.Server().WritePending());
  TClient mount(Port);
  mount.Send(Raw("POST", "/api/drives/2/mount", R"({"image": "b.dsk"})"));
  ASSERT_TRUE(test::TurnUntil([&] { return Mounts.Changing(2); }));
  const test::Bytes before = test::ReadFile(Lib / "b.dsk");
  EXPECT_EQ(Call("DELETE", "/api/images/b.dsk").Status, 409);
  EXPECT_EQ(Call("PUT", "/api/images/b.dsk?replace=1", QByteArray(4384, 'r')).Status, 409);
  EXPECT_EQ(test::ReadFile(Lib / "b.dsk"), before);
  line.Arrive(test::Block(test::Pattern(4384, 1)));
  ASSERT_TRUE(test::TurnUntil([&] { return mount.Pump(); }));
  EXPECT_EQ(Split(mount.In).Status, 200);
  struct stat st {};
  ASSERT_EQ(::stat((Lib / "b.dsk").c_str(), &st), 0);
  EXPECT_EQ(Host.Server().Table().Identity(2), FileIdOf(st)) << "the drive has another file";
}

// One image, one server: an image another server serves for writing is as good as mounted here:
// the page neither deletes nor replaces it under that server's board, and says who holds it.
TEST_F(WebApiTest, AnImageAnotherServerServesIsNeitherDeletedNorReplaced) {
  Start();
  const test::Bytes before = test::ReadFile(Lib / "b.dsk");
  test::TImageHolder other(Lib / "b.dsk", TImageAccess::ReadWrite);
  ASSERT_TRUE(other.Opened()) << other.Reason();
  const QString held = QStringLiteral(
                           "Image 'b.dsk' is served by another server (locked by "
                           "web_tests (process %1)); it is not changed.")
                           .arg(other.ProcessId());
  for (const auto& [method, path] : {std::pair{"DELETE", "/api/images/b.dsk"},
                                     std::pair{"PUT", "/api/images/b.dsk?replace=1"}}) {
    SCOPED_TRACE(path);
    const TReply reply = Call(method, path, method == std::string("PUT") ? "data" : "");
    EXPECT_EQ(reply.Status, 409);
    EXPECT_EQ(reply.Error().toStdString(), held.toStdString()) << reply.Body.toStdString();
  }
  EXPECT_EQ(test::ReadFile(Lib / "b.dsk"), before);
}

TEST_F(WebApiTest, ForeignHostsAndCrossSitePagesChangeNothing) {
  Start();
  const QByteArray mount = R"({"image": "a.dsk"})";
  const QByteArray port = QByteArray::number(Port);
  const struct {
    QByteArray Raw;
    int Status;
  } cases[] = {
      {"GET /api/status HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 403},
      {"POST /api/drives/0/mount HTTP/1.1\r\nHost: evil.example:" + port +
           "\r\nContent-Length: 18\r\n\r\n" + mount,
       403},
      {Raw("POST", "/api/drives/0/mount", mount, "Origin: http://evil.example\r\n"), 403},
      {Raw("POST", "/api/images", R"({"name": "n.dsk", "tracks": 35})",
           "Origin: http://evil.example\r\n"),
       403},
      {Raw("DELETE", "/api/images/b.dsk", {}, "Origin: null\r\n"), 403},
      {Raw("POST", "/api/drives/0/mount", mount, "Sec-Fetch-Site: cross-site\r\n"), 403},
  };
  for (const auto& c : cases) {
    const TReply reply = Exchange(c.Raw);
    EXPECT_EQ(reply.Status, c.Status) << c.Raw.toStdString();
    EXPECT_FALSE(reply.Error().isEmpty());
  }
  EXPECT_FALSE(Host.Server().Table().IsMounted(0));
  EXPECT_FALSE(fs::exists(Lib / "n.dsk"));
  EXPECT_TRUE(fs::exists(Lib / "b.dsk"));
  // The page's own origin may.
  EXPECT_EQ(Call("POST", "/api/drives/0/mount", mount, "Origin: http://127.0.0.1:" + port + "\r\n")
                .Status,
            200);
}

// The README's nginx example passes `Host $host`, the name without a port, and a forwarded
// port (qemu's, ssh -L) keeps the name with the port the browser used: for a --web-host name,
// as for the machine's own address, both are the page, asked for its password as any other;
// any other name is refused.
TEST_F(WebApiTest, AWebHostNameIsThePageWithAnyPortOrNone) {
  const fs::path file = Dir.File("password", test::Bytes{'s', 'e', 's', 'a', 'm', 'e', '\n'});
  Start(QString::fromStdString(file.string()), QHostAddress(QHostAddress::LocalHost),
        {"pi.example.org"});
  const QByteArray right = "Authorization: Basic " + QByteArray("me:sesame").toBase64() + "\r\n";
  const QByteArray port = QByteArray::number(Port);
  const struct {
    QByteArray Host, Extra;
    int Status;
  } cases[] = {
      {"pi.example.org", right, 200},
      {"pi.example.org:50291", right, 200},
      {"pi.example.org:" + port, right, 200},
      {"pi.example.org", {}, 401},
      {"evil.example", right, 403},
      {"127.0.0.1:50291", right, 200},
      {"127.0.0.1", right, 200},
      {"127.0.0.1:" + port, right, 200},
      {"localhost:50291", {}, 401},
  };
  for (const auto& c : cases) {
    const TReply reply =
        Exchange("GET /api/status HTTP/1.1\r\nHost: " + c.Host + "\r\n" + c.Extra + "\r\n");
    EXPECT_EQ(reply.Status, c.Status) << c.Host.toStdString();
  }
  // What the page does through the proxy: its own origin, with the proxy's port, mounts.
  const QByteArray mount = R"({"image": "a.dsk"})";
  const TReply mounted =
      Exchange("POST /api/drives/0/mount HTTP/1.1\r\nHost: pi.example.org\r\n" + right +
               "Origin: https://pi.example.org:8443\r\nContent-Length: 18\r\n\r\n" + mount);
  EXPECT_EQ(mounted.Status, 200) << mounted.Body.toStdString();
  EXPECT_TRUE(Host.Server().Table().IsMounted(0));
}

TEST_F(WebApiTest, PasswordAskedOfEveryRequest) {
  const fs::path file = Dir.File("password", test::Bytes{'s', 'e', 's', 'a', 'm', 'e', '\n'});
  Start(QString::fromStdString(file.string()));
  const QByteArray right = "Authorization: Basic " + QByteArray("me:sesame").toBase64() + "\r\n";
  const QByteArray wrong = "Authorization: Basic " + QByteArray("me:Sesame").toBase64() + "\r\n";
  const TReply none = Call("GET", "/");
  EXPECT_EQ(none.Status, 401);
  EXPECT_TRUE(none.Head.contains("WWW-Authenticate: Basic"));
  EXPECT_EQ(Call("GET", "/api/status", {}, wrong).Status, 401);
  EXPECT_EQ(Call("POST", "/api/drives/0/mount", R"({"image": "a.dsk"})", wrong).Status, 401);
  EXPECT_FALSE(Host.Server().Table().IsMounted(0));
  EXPECT_EQ(Call("GET", "/api/status", {}, right).Status, 200);
  EXPECT_EQ(Call("POST", "/api/drives/0/mount", R"({"image": "a.dsk"})", right).Status, 200);
  for (const std::string& line : Said)
    EXPECT_EQ(line.find("sesame"), std::string::npos) << line;
}

TEST_F(WebApiTest, PasswordFileMustHoldOne) {
  QByteArray password;
  QString reason;
  const fs::path empty = Dir.File("empty", test::Bytes{'\n'});
  EXPECT_FALSE(ReadPasswordFile(QString::fromStdString(empty.string()), password, reason));
  EXPECT_FALSE(reason.isEmpty());
  EXPECT_FALSE(
      ReadPasswordFile(QString::fromStdString((Dir.Path() / "none").string()), password, reason));
}

TEST_F(WebApiTest, MalformedRequestsGetA400AndNothingElse) {
  Start();
  const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(Port) + "\r\n";
  const struct {
    QByteArray Raw;
    int Status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},  // no Host
      {"GET /api/status HTTP/1.1\r\n" + host + " folded\r\n\r\n", 400},
      {"GET /api/status HTTP/1.1\r\n" + host + "no colon\r\n\r\n", 400},
      {"POST /api/images HTTP/1.1\r\n" + host + "Content-Length: many\r\n\r\n", 400},
      {"GET /api/%zz HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /\x7f HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + "X-Long: " + QByteArray(9000, 'a') + "\r\n\r\n", 431},
      // A head that never ends is refused once it is too long, not buffered on.
      {"GET / HTTP/1.1\r\n" + host + "X-Long: " + QByteArray(9000, 'a'), 431},
      {"POST /api/images HTTP/1.1\r\n" + host + "Content-Length: 70000\r\n\r\n", 413},
  };
  for (const auto& c : cases) {
    TClient client(Port);
    client.Send(c.Raw);
    ASSERT_TRUE(test::TurnUntil([&] { return client.Pump(); }));
    const TReply reply = Split(client.In);
    EXPECT_EQ(reply.Status, c.Status) << c.Raw.left(60).toStdString();
    // One answer, of its announced length, and the connection closed after it.
    EXPECT_TRUE(reply.Head.contains("Content-Length: " + QByteArray::number(reply.Body.size())))
        << c.Raw.left(60).toStdString();
    EXPECT_FALSE(reply.Error().isEmpty());
  }
  EXPECT_EQ(Call("GET", "/api/status").Status, 200);
}

TEST_F(WebApiTest, PageAndUnknownPaths) {
  Start();
  const TReply page = Call("GET", "/");
  ASSERT_EQ(page.Status, 200);
  EXPECT_TRUE(page.Head.contains("text/html"));
  EXPECT_TRUE(page.Head.contains("Content-Security-Policy"));
  EXPECT_TRUE(page.Body.contains("Vorlane Serial Drive Server"));
  // Nothing from outside: no address of another server in the page.
  EXPECT_FALSE(page.Body.contains("http://"));
  EXPECT_FALSE(page.Body.contains("https://"));
  // Its script and style are files of its own, so the page allows no inline script at all.
  EXPECT_TRUE(page.Head.contains("script-src 'self'")) << page.Head.toStdString();
  EXPECT_FALSE(page.Head.contains("unsafe-inline"));
  EXPECT_TRUE(page.Body.contains("<script src=\"/page.js\"></script>"));
  EXPECT_FALSE(page.Body.contains("<script>"));
  const TReply script = Call("GET", "/page.js");
  EXPECT_EQ(script.Status, 200);
  EXPECT_TRUE(script.Head.contains("Content-Type: text/javascript"));
  EXPECT_TRUE(script.Body.contains("/api/status"));
  const TReply style = Call("GET", "/page.css");
  EXPECT_EQ(style.Status, 200);
  EXPECT_TRUE(style.Head.contains("Content-Type: text/css"));

  const struct {
    QByteArray Method, Target;
    int Status;
    QByteArray Allow;
  } cases[] = {
      {"GET", "/etc/passwd", 404, {}},
      {"GET", "/index.html", 404, {}},  // the page is at / alone
      {"GET", "/api/nothing", 404, {}},
      {"GET", "/api/drives/3/eject", 404, {}},
      {"DELETE", "/api/status", 405, "GET"},
      {"GET", "/api/drives/0/mount", 405, "POST"},
      {"POST", "/api/images/a.dsk", 405, "GET, PUT, DELETE"},
      {"PUT", "/api/images", 405, "GET, POST"},
  };
  for (const auto& c : cases) {
    const TReply reply = Call(c.Method, c.Target);
    EXPECT_EQ(reply.Status, c.Status) << c.Method.toStdString() << " " << c.Target.toStdString();
    EXPECT_FALSE(reply.Error().isEmpty());
    if (!c.Allow.isEmpty())
      EXPECT_TRUE(reply.Head.contains("Allow: " + c.Allow + "\r\n")) << reply.Head.toStdString();
  }
}

TEST_F(WebApiTest, LimitsOnConnectionsAndIdleClients) {
  Limits.MaxConnections = 2;
  Limits.IdleMs = 50;
  Start();
  TClient first(Port), second(Port);
  first.Send("GET /api/status HTTP/1.1\r\n");  // and no more: dropped once idle
  second.Send("GET /api/st");
  test::TurnUntil([&] { return Web->Server()->Connections() == 2; });
  TClient third(Port);
  ASSERT_TRUE(test::TurnUntil([&] { return third.Pump(); }));
  EXPECT_EQ(Split(third.In).Status, 503);
  EXPECT_TRUE(test::TurnUntil([&] { return first.Pump() && second.Pump(); }));
  EXPECT_TRUE(first.In.isEmpty());
  EXPECT_EQ(Call("GET", "/api/status").Status, 200);
}

TEST_F(WebApiTest, LiveNewsCoalescesChanges) {
  Start();
  ASSERT_EQ(Call("POST", "/api/drives/6/mount", R"({"image": "b.dsk"})").Status, 200);
  TClient follower(Port);
  follower.Send(Raw("GET", "/api/events"));
  ASSERT_TRUE(test::TurnUntil([&] {
    follower.Pump();
    return follower.In.contains("\n\n") && follower.In.contains("data: ");
  }));
  EXPECT_TRUE(follower.In.contains("Content-Type: text/event-stream"));
  const qsizetype first = follower.In.count("data: ");
  // Many changes between two looks: one event, with the last of them.
  for (int track = 0; track < 50; ++track)
    Stat(6, false, track);
  Web->Api()->News().Tick();
  ASSERT_TRUE(test::TurnUntil([&] {
    follower.Pump();
    return follower.In.count("data: ") == first + 1;
  }));
  EXPECT_TRUE(follower.In.contains("\"track\":49"));
  EXPECT_FALSE(follower.In.contains("\"track\":48"));
  const qsizetype afterBoard = follower.In.count("data: ");
  // No change, no event.
  Web->Api()->News().Tick();
  test::TurnUntil([] { return false; }, 50);
  follower.Pump();
  EXPECT_EQ(follower.In.count("data: "), afterBoard);
  // A mount through the API is news at once, without waiting for the timer.
  ASSERT_EQ(Call("POST", "/api/drives/7/mount", R"({"image": "a.dsk"})").Status, 200);
  EXPECT_TRUE(test::TurnUntil([&] {
    follower.Pump();
    return follower.In.count("data: ") == afterBoard + 1;
  }));
}

// Clients that never finish their head (a byte now and then) hold nobody else out: one address
// has a share of the connections, not all of them, and every head has a deadline however it
// trickles.
TEST_F(WebApiTest, TricklingClientsLockNobodyOut) {
  Limits.MaxConnections = 8;
  Limits.MaxConnectionsPerPeer = 3;
  Limits.HeadDeadlineMs = 300;
  Start();
  std::vector<std::unique_ptr<TClient>> trickling;
  for (int i = 0; i < 6; ++i) {
    trickling.push_back(std::make_unique<TClient>(Port, "127.0.0.1"));
    trickling.back()->Send("G");
  }
  // Three are taken; the rest of that address are told so at once.
  int refused = 0;
  ASSERT_TRUE(test::TurnUntil([&] {
    refused = 0;
    for (auto& client : trickling)
      refused += client->Pump() && Split(client->In).Status == 503;
    return refused == 3;
  }));
  EXPECT_EQ(Web->Server()->Connections(), 3);
  // Another address is served while they trickle on.
  TClient other(Port, "127.0.0.2");
  other.Send(Raw("GET", "/api/status"));
  ASSERT_TRUE(test::TurnUntil([&] { return other.Pump(); }));
  EXPECT_EQ(Split(other.In).Status, 200);
  // A byte every few milliseconds keeps no head alive past its deadline.
  int timedOut = 0;
  TTrickle trickle(20);
  EXPECT_TRUE(test::TurnUntil(
      [&] {
        timedOut = 0;
        const bool due = trickle.Due();
        for (auto& client : trickling) {
          if (!client->Ended && due)
            client->Send("E");
          timedOut += client->Pump() && Split(client->In).Status == 408;
        }
        return timedOut == 3;
      },
      5000, {}, 20));
  EXPECT_TRUE(test::TurnUntil([&] { return Web->Server()->Connections() == 0; }));
}

// A body that trickles in is given up, and what it had stored goes with it.
TEST_F(WebApiTest, ABodyThatTricklesIsGivenUp) {
  Limits.MinBodyBytesPerSecond = 10000;
  Limits.BodyRateWindowMs = 100;
  Start();
  TClient client(Port);
  client.Send("PUT /api/images/slow.dsk HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(Port) +
              "\r\nContent-Length: 20000\r\n\r\nabc");
  TTrickle trickle(20);
  EXPECT_TRUE(test::TurnUntil(
      [&] {
        if (!client.Ended && trickle.Due())
          client.Send("d");
        return client.Pump();
      },
      5000, {}, 20));
  EXPECT_EQ(Split(client.In).Status, 408);
  EXPECT_TRUE(test::TurnUntil([&] { return NoTemporaryFiles(); }));
  EXPECT_FALSE(fs::exists(Lib / "slow.dsk"));
}

// While an address owes a wait for a wrong password, a right one is turned away as fast as a
// wrong one: how soon an answer comes tells a guesser nothing.
TEST_F(WebApiTest, TheBackOffHoldsForRightPasswordsToo) {
  const fs::path file = Dir.File("password", test::Bytes{'s', 'e', 's', 'a', 'm', 'e', '\n'});
  FirstFailureDelayMs = 4000;
  Start(QString::fromStdString(file.string()));
  const QByteArray right = "Authorization: Basic " + QByteArray("me:sesame").toBase64() + "\r\n";
  const QByteArray wrong = "Authorization: Basic " + QByteArray("me:guess").toBase64() + "\r\n";
  // The guess's own answer waits; meanwhile, once the guess is heard, the address is heard no
  // more.
  TClient guess(Port);
  guess.Send(Raw("GET", "/api/status", {}, wrong));
  TReply owed;
  ASSERT_TRUE(test::TurnUntil([&] {
    owed = Call("GET", "/api/status", {}, right);
    return owed.Status == 429;
  }));
  EXPECT_TRUE(owed.Head.contains("Retry-After: 4\r\n")) << owed.Head.toStdString();
  EXPECT_EQ(Call("POST", "/api/drives/0/mount", R"({"image": "a.dsk"})", right).Status, 429);
  EXPECT_FALSE(Host.Server().Table().IsMounted(0));
  // Another address is not held up by this one's guesses.
  TClient other(Port, "127.0.0.2");
  other.Send(Raw("GET", "/api/status", {}, right));
  ASSERT_TRUE(test::TurnUntil([&] { return other.Pump(); }));
  EXPECT_EQ(Split(other.In).Status, 200);
  // Once the wait is over the right password is heard, and the slate is clean.
  Skew += std::chrono::seconds(5);
  EXPECT_EQ(Call("GET", "/api/status", {}, right).Status, 200);
  EXPECT_EQ(Call("GET", "/api/status", {}, right).Status, 200);
  // The scheme's name is the same in any case.
  const QByteArray lower = "Authorization: basic " + QByteArray("me:sesame").toBase64() + "\r\n";
  EXPECT_EQ(Call("GET", "/api/status", {}, lower).Status, 200);
}

// A follower that reads nothing is dropped once its news stops moving, however much the
// system would still have held for it.
TEST_F(WebApiTest, AStalledFollowerIsDropped) {
  Limits.MaxStreamBacklog = 64 << 20;  // the stall, not the backlog, is what is looked at here
  Limits.StreamStallMs = 200;
  Limits.StreamSendBuffer = 4096;
  Start();
  ASSERT_EQ(Call("POST", "/api/drives/6/mount", R"({"image": "b.dsk"})").Status, 200);
  TClient stalled(Port, nullptr, "127.0.0.1", 4096);
  stalled.Send(Raw("GET", "/api/events"));
  ASSERT_TRUE(test::TurnUntil([&] { return Web->Api()->News().Followers() == 1; }));
  int track = 0;
  EXPECT_TRUE(test::TurnUntil([&] { return Web->Api()->News().Followers() == 0; }, 10000,
                              [&] {
                                Stat(6, false, ++track % 77);
                                Web->Api()->News().Tick();
                              }));
  // Dropped with a reset: what it left unsent is thrown away at once, not kept by the system.
  EXPECT_TRUE(test::TurnUntil([&] { return stalled.Pump(); }));
  EXPECT_EQ(stalled.Error, ECONNRESET);
  // A reading follower, meanwhile, is not.
  TClient reading(Port);
  reading.Send(Raw("GET", "/api/events"));
  ASSERT_TRUE(test::TurnUntil([&] { return Web->Api()->News().Followers() == 1; }));
  for (int i = 0; i < 30; ++i) {
    Stat(6, false, ++track % 77);
    Web->Api()->News().Tick();
    test::TurnUntil([] { return false; }, 20, [&] { reading.Pump(); });
  }
  EXPECT_EQ(Web->Api()->News().Followers(), 1);
  EXPECT_FALSE(reading.Ended);
}

// A download goes out as the client takes it, in whole tracks read as they are sent: a track the
// board writes while a slow client is still at the start is in the copy, whole, when it gets
// there; and only a few downloads run at once.
TEST_F(WebApiTest, ADownloadIsReadAsTheClientTakesIt) {
  MaxImage = 2048 * 4384;
  Dir.SizedFile("lib/big.dsk", 2048 * 4384);
  Start();
  ASSERT_EQ(Call("POST", "/api/drives/3/mount", R"({"image": "big.dsk"})").Status, 200);
  TClient slow(Port, nullptr, "127.0.0.1", 4096);
  slow.Send(Raw("GET", "/api/images/big.dsk"));
  // Under way: its head and first bytes are here, and the client takes no more for now.
  ASSERT_TRUE(test::TurnUntil([&] {
    slow.Pump();
    return slow.In.contains("\r\n\r\n");
  }));
  const test::Bytes track = test::Pattern(4384, 11);
  Board().Arrive(test::FrameBytes("WRIT", DriveTrack(3, 2047), 4384));
  Board().Arrive(test::Block(track));
  ASSERT_EQ(test::ReadFile(Lib / "big.dsk").size(), 2048u * 4384);
  // Up to four at once, two from one address; a fifth is told to come back.
  std::vector<std::unique_ptr<TClient>> more;
  for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
    more.push_back(std::make_unique<TClient>(Port, from, "127.0.0.1", 4096));
    more.back()->Send(Raw("GET", "/api/images/big.dsk"));
    ASSERT_TRUE(test::TurnUntil([&] {
      more.back()->Pump();
      return more.back()->In.contains("\r\n\r\n");
    }));
    EXPECT_TRUE(more.back()->In.startsWith("HTTP/1.1 200 ")) << from;
  }
  const auto from = [&](const char* address) {
    TClient client(Port, address);
    client.Send(Raw("GET", "/api/images/a.dsk"));
    EXPECT_TRUE(test::TurnUntil([&] { return client.Pump(); }));
    return Split(client.In);
  };
  const TReply fifth = from("127.0.0.9");
  EXPECT_EQ(fifth.Status, 503);
  EXPECT_TRUE(fifth.Head.contains("Retry-After")) << fifth.Head.toStdString();
  more.pop_back();  // one ends: room for one more, but not a third for an address that has two
  ASSERT_TRUE(test::TurnUntil([&] { return from("127.0.0.9").Status == 200; }));
  const TReply third = from("127.0.0.1");
  EXPECT_EQ(third.Status, 503);
  EXPECT_TRUE(third.Error().contains("your address")) << third.Error().toStdString();
  more.clear();

  ASSERT_TRUE(test::TurnUntil([&] { return slow.Pump(); }, 60000));
  const TReply reply = Split(slow.In);
  ASSERT_EQ(reply.Status, 200);
  ASSERT_EQ(reply.Body.size(), 2048 * 4384);
  EXPECT_EQ(reply.Body.mid(2047 * 4384),
            QByteArray(reinterpret_cast<const char*>(track.data()), 4384));
  EXPECT_EQ(reply.Body.left(4384), QByteArray(4384, '\0'));
}

// The small ones: each is refused or answered as a client would expect.
TEST_F(WebApiTest, EdgesOfTheProtocolAndOfNames) {
  Start();
  const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(Port) + "\r\n";
  const struct {
    const char* What;
    QByteArray Raw;
    int Status;
  } cases[] = {
      {"a number of tracks beyond any integer",
       Raw("POST", "/api/images", R"({"name": "huge.dsk", "tracks": 1e308})"), 400},
      {"a negative one", Raw("POST", "/api/images", R"({"name": "neg.dsk", "tracks": -1e308})"),
       400},
      {"a name turned around", Raw("PUT", "/api/images/%E2%80%AEgpj.dsk", "data"), 400},
      {"a name with an isolate", Raw("PUT", "/api/images/a%E2%81%A6b.dsk", "data"), 400},
      {"a name with a C1 control", Raw("PUT", "/api/images/a%C2%85b.dsk", "data"), 400},
      {"a name with a mark", Raw("PUT", "/api/images/a%E2%80%8Fb.dsk", "data"), 400},
      {"a new image with such a name",
       Raw("POST", "/api/images", "{\"name\": \"\\u202egpj.dsk\", \"tracks\": 1}"), 400},
      {"bare line feeds", "GET /api/status HTTP/1.1\n" + host.chopped(2) + "\n\n", 400},
      {"a bare line feed after the first line",
       "GET /api/status HTTP/1.1\r\n" + host.chopped(2) + "\n\r\n", 400},
      {"a name in plain letters beyond ASCII", Raw("PUT", "/api/images/%C3%A9t%C3%A9.dsk", "data"),
       201},
  };
  for (const auto& c : cases) {
    TClient client(Port);
    client.Send(c.Raw);
    ASSERT_TRUE(test::TurnUntil([&] { return client.Pump(); })) << c.What;
    EXPECT_EQ(Split(client.In).Status, c.Status) << c.What;
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Lib))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.dsk", "b.dsk", "fifo.dsk", "out.dsk",
                                             "\xC3\xA9t\xC3\xA9.dsk"}));
}

// A new image's name neither begins nor ends with a space, and is no other image's name with its
// letters composed otherwise (NFC "é" beside NFD "e" and U+0301, which show alike): by
// upload or by create, asked to replace or not, and when the twin was made while an upload came.
TEST_F(WebApiTest, NewNamesWithSpacesAtTheirEndsOrATwinOfAnotherNameAreRefused) {
  Start();
  const struct {
    const char* What;
    QByteArray Method, Target, Body;
    int Status;
  } cases[] = {
      {"a leading space", "PUT", "/api/images/%20lead.dsk", "data", 400},
      {"a trailing space", "PUT", "/api/images/trail.dsk%20", "data", 400},
      {"a trailing no-break space", "PUT", "/api/images/trail.dsk%C2%A0", "data", 400},
      {"a created one", "POST", "/api/images", R"({"name": " c.dsk ", "tracks": 1})", 400},
      {"the composed name", "PUT", "/api/images/%C3%A9.dsk", "data", 201},
      {"its decomposed twin", "PUT", "/api/images/e%CC%81.dsk", "data", 409},
      {"its twin, to replace", "PUT", "/api/images/e%CC%81.dsk?replace=1", "data", 409},
      {"its twin, created", "POST", "/api/images", "{\"name\": \"e\\u0301.dsk\", \"tracks\": 1}",
       409},
      {"the composed name itself, replaced", "PUT", "/api/images/%C3%A9.dsk?replace=1", "again",
       200},
      {"a space inside", "PUT", "/api/images/my%20disk.dsk", "data", 201},
  };
  for (const auto& c : cases) {
    const TReply reply = Call(c.Method, c.Target, c.Body);
    EXPECT_EQ(reply.Status, c.Status) << c.What << ": " << reply.Error().toStdString();
  }
  const TReply twin = Call("PUT", "/api/images/e%CC%81.dsk", "data");
  EXPECT_TRUE(twin.Error().contains(QString::fromUtf8("'\xC3\xA9.dsk'")))
      << twin.Error().toStdString();

  // The twin made while an upload of the other spelling comes: the upload is refused at its end.
  TClient upload(Port);
  upload.Send(
      "PUT /api/images/o%CC%88.dsk HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(Port) +
      "\r\nContent-Length: 8768\r\n\r\n" + QByteArray(4384, 'u'));
  ASSERT_TRUE(test::TurnUntil([&] { return !NoTemporaryFiles(); }));
  ASSERT_EQ(Call("POST", "/api/images", "{\"name\": \"\\u00f6.dsk\", \"tracks\": 1}").Status, 201);
  upload.Send(QByteArray(4384, 'u'));
  ASSERT_TRUE(test::TurnUntil([&] { return upload.Pump(); }));
  EXPECT_EQ(Split(upload.In).Status, 409);
  EXPECT_TRUE(test::TurnUntil([&] { return NoTemporaryFiles(); }));

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Lib))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.dsk", "b.dsk", "fifo.dsk", "my disk.dsk", "out.dsk",
                                             "\xC3\xA9.dsk", "\xC3\xB6.dsk"}));
  EXPECT_EQ(test::ReadText(Lib / "\xC3\xA9.dsk"), "again");
}

// curl asks before it sends an upload's body; told to go on once the head has passed, it does
// not wait for a second of silence first.
TEST_F(WebApiTest, AnUploadThatAsksFirstIsToldToGoOn) {
  Start();
  TClient client(Port);
  client.Send("PUT /api/images/asked.dsk HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(Port) +
              "\r\nExpect: 100-continue\r\nContent-Length: 4384\r\n\r\n");
  ASSERT_TRUE(test::TurnUntil([&] {
    client.Pump();
    return client.In.contains("\r\n\r\n");
  }));
  EXPECT_TRUE(client.In.startsWith("HTTP/1.1 100 Continue\r\n\r\n")) << client.In.toStdString();
  client.In.clear();
  client.Send(QByteArray(4384, 'c'));
  ASSERT_TRUE(test::TurnUntil([&] { return client.Pump(); }));
  EXPECT_EQ(Split(client.In).Status, 201);
  EXPECT_EQ(fs::file_size(Lib / "asked.dsk"), 4384u);
  // An HTTP/1.0 client knows no go-ahead: it sends its body unasked, and gets only the answer.
  TClient old(Port);
  old.Send("PUT /api/images/old.dsk HTTP/1.0\r\nHost: 127.0.0.1:" + QByteArray::number(Port) +
           "\r\nExpect: 100-continue\r\nContent-Length: 4384\r\n\r\n");
  test::TurnUntil([] { return false; }, 50, [&] { old.Pump(); });
  old.Send(QByteArray(4384, 'o'));
  ASSERT_TRUE(test::TurnUntil([&] { return old.Pump(); }));
  EXPECT_TRUE(old.In.startsWith("HTTP/1.1 201 ")) << old.In.left(40).toStdString();
  // Refused by its head: no go-ahead, only the refusal.
  TClient refused(Port);
  refused.Send("PUT /api/images/a.dsk HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(Port) +
               "\r\nExpect: 100-continue\r\nContent-Length: 4384\r\n\r\n");
  ASSERT_TRUE(test::TurnUntil([&] { return refused.Pump(); }));
  EXPECT_EQ(Split(refused.In).Status, 409);
  EXPECT_FALSE(refused.In.contains("100 Continue"));
}

// Listening on every address, the server answers to whichever of them a client reached, also
// one the machine did not have at the start; a Host naming an address the client did not
// reach is still foreign.
TEST_F(WebApiTest, AWildcardServerAnswersToTheAddressReached) {
  Start({}, QHostAddress(QHostAddress::AnyIPv4));
  const QByteArray port = QByteArray::number(Port);
  const struct {
    const char* To;
    QByteArray Host;
    int Status;
  } cases[] = {
      {"127.0.0.5", "127.0.0.5:" + port, 200},
      {"127.0.0.5", "127.0.0.6:" + port, 403},
      {"127.0.0.1", "localhost:" + port, 200},
      {"127.0.0.5", "evil.example:" + port, 403},
  };
  for (const auto& c : cases) {
    TClient client(Port, nullptr, c.To);
    client.Send("GET /api/status HTTP/1.1\r\nHost: " + c.Host + "\r\n\r\n");
    ASSERT_TRUE(test::TurnUntil([&] { return client.Pump(); }));
    EXPECT_EQ(Split(client.In).Status, c.Status) << c.To << " as " << c.Host.toStdString();
  }
}

TEST_F(WebApiTest, APasswordFileIsARegularFileOfPrintableText) {
  const fs::path fifo = Dir.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* What;
    fs::path Path;
    bool Taken;
  } cases[] = {
      {"a password", Dir.File("good", test::Bytes{'s', '3', ' ', 'x', '\r', '\n', 'y'}), true},
      {"a FIFO (would hold the start up)", fifo, false},
      {"a device", "/dev/zero", false},
      {"a folder", Dir.Path(), false},
      {"a NUL", Dir.File("nul", test::Bytes{'a', 0, 'b', '\n'}), false},
      {"a tab", Dir.File("tab", test::Bytes{'a', '\t', 'b', '\n'}), false},
      {"an escape", Dir.File("esc", test::Bytes{0x1b, '[', '2', 'J', '\n'}), false},
      {"an empty first line", Dir.File("blank", test::Bytes{'\n', 'p'}), false},
  };
  for (const auto& c : cases) {
    QByteArray password;
    QString reason;
    EXPECT_EQ(ReadPasswordFile(QString::fromStdString(c.Path.string()), password, reason), c.Taken)
        << c.What;
    EXPECT_EQ(reason.isEmpty(), c.Taken) << c.What << ": " << reason.toStdString();
    if (c.Taken)
      EXPECT_EQ(password, "s3 x");
  }
}

// A client that connects and sends nothing is dropped after the idle time, well before the
// deadline for its head.
TEST_F(WebApiTest, ASilentClientIsDroppedWhenIdle) {
  Limits.IdleMs = 100;
  Limits.HeadDeadlineMs = 60 * 60 * 1000;
  Start();
  TClient silent(Port);
  ASSERT_TRUE(test::TurnUntil([&] { return Web->Server()->Connections() == 1; }));
  EXPECT_TRUE(test::TurnUntil([&] { return silent.Pump(); }, 5000));
  EXPECT_TRUE(silent.In.isEmpty());
  EXPECT_EQ(Web->Server()->Connections(), 0);
}

// A follower hears something within the keep-alive interval even when nothing changes, so that
// a client gone without a word is found out; one that leaves more unread than the backlog
// allows is dropped at once.
TEST_F(WebApiTest, LiveNewsKeepsAliveAndHasABacklogLimit) {
  Limits.MaxStreamBacklog = 16 * 1024;
  Limits.StreamStallMs = 60 * 60 * 1000;  // the backlog, not the stall, drops here
  Limits.StreamSendBuffer = 4096;
  Timing.NewsIntervalMs = 20;
  Timing.KeepAliveMs = 100;
  Start();
  TClient follower(Port);
  follower.Send(Raw("GET", "/api/events"));
  ASSERT_TRUE(test::TurnUntil([&] { return Web->Api()->News().Followers() == 1; }));
  // With nothing changing, a comment comes once the quiet has lasted the interval.
  EXPECT_TRUE(test::TurnUntil([&] {
    follower.Pump();
    return follower.In.contains(": still here\n\n");
  }));

  ASSERT_EQ(Call("POST", "/api/drives/6/mount", R"({"image": "b.dsk"})").Status, 200);
  TClient stalled(Port, nullptr, "127.0.0.1", 4096);
  stalled.Send(Raw("GET", "/api/events"));
  ASSERT_TRUE(test::TurnUntil([&] { return Web->Api()->News().Followers() == 2; }));
  int track = 0;
  EXPECT_TRUE(test::TurnUntil([&] { return Web->Api()->News().Followers() == 1; }, 10000,
                              [&] {
                                Stat(6, false, ++track % 77);
                                Web->Api()->News().Tick();
                                follower.Pump();
                              }));
  EXPECT_FALSE(follower.Ended);
}

// An upload is stored only whole and only for a name nobody is serving: without a length
// nothing is written, and one that finishes after its name was mounted leaves the drive
// reading what it read before.
TEST_F(WebApiTest, UploadsNeverReplaceWhatADriveServes) {
  Start();
  const TReply noLength = Exchange("PUT /api/images/a.dsk?replace=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   QByteArray::number(Port) + "\r\n\r\n");
  EXPECT_EQ(noLength.Status, 411);
  EXPECT_EQ(fs::file_size(Lib / "a.dsk"), 35u * 4384);

  const test::Bytes before = test::ReadFile(Lib / "b.dsk");
  TClient upload(Port);
  upload.Send(
      "PUT /api/images/b.dsk?replace=1 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(Port) +
      "\r\nContent-Length: 8768\r\n\r\n" + QByteArray(4384, 'n'));
  ASSERT_TRUE(test::TurnUntil([&] { return !NoTemporaryFiles(); }));
  // Mounted while it comes.
  ASSERT_EQ(Call("POST", "/api/drives/2/mount", R"({"image": "b.dsk"})").Status, 200);
  upload.Send(QByteArray(4384, 'n'));
  ASSERT_TRUE(test::TurnUntil([&] { return upload.Pump(); }));
  EXPECT_EQ(Split(upload.In).Status, 409);
  EXPECT_EQ(test::ReadFile(Lib / "b.dsk"), before);
  EXPECT_TRUE(test::TurnUntil([&] { return NoTemporaryFiles(); }));
  // The board reads the old contents.
  Board().Arrive(test::FrameBytes("READ", DriveTrack(2, 1), 4384));
  const test::Bytes sent = Board().Sent;
  ASSERT_EQ(sent.size(), 4386u);
  EXPECT_TRUE(std::equal(before.begin() + 4384, before.begin() + 2 * 4384, sent.begin()));
}

// An upload that did not ask to replace does not replace an image made under its name while it
// came: it is refused at its end, and the image made meanwhile stays as it was made.
TEST_F(WebApiTest, AnImageMadeWhileAnUploadCameIsNotReplacedUnlessAsked) {
  Start();
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "asked to replace" : "not asked");
    const QByteArray name = replace ? "late2.dsk" : "late.dsk";
    TClient upload(Port);
    upload.Send("PUT /api/images/" + name + (replace ? "?replace=1" : "") +
                " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(Port) +
                "\r\nContent-Length: 8768\r\n\r\n" + QByteArray(4384, 'u'));
    ASSERT_TRUE(test::TurnUntil([&] { return !NoTemporaryFiles(); }));
    ASSERT_EQ(Call("POST", "/api/images", "{\"name\": \"" + name + "\", \"tracks\": 1}").Status,
              201);
    upload.Send(QByteArray(4384, 'u'));
    ASSERT_TRUE(test::TurnUntil([&] { return upload.Pump(); }));
    const TReply reply = Split(upload.In);
    const std::string made = (Lib / name.toStdString()).string();
    if (replace) {
      EXPECT_EQ(reply.Status, 200);
      EXPECT_EQ(test::ReadFile(made), test::Bytes(8768, 'u'));
    } else {
      EXPECT_EQ(reply.Status, 409);
      EXPECT_TRUE(reply.Error().contains("was made while this one came"))
          << reply.Error().toStdString();
      EXPECT_EQ(test::ReadFile(made), test::Bytes(4384, 0))
          << "the image made meanwhile was replaced";
    }
    EXPECT_TRUE(test::TurnUntil([&] { return NoTemporaryFiles(); }));
  }
}

// When every connection is taken, the one that gives way to another address is one still
// waiting for its head, never one past it (a live page's news, a download): with none waiting,
// the newcomer is the one told to try later.
TEST_F(WebApiTest, SheddingSparesConnectionsPastTheirHead) {
  Limits.MaxConnections = 2;
  Limits.MaxConnectionsPerPeer = 2;
  Start();
  auto follow = [&](TClient& follower) {
    follower.Send(Raw("GET", "/api/events"));
    return test::TurnUntil([&] {
      follower.Pump();
      return follower.In.contains("data: ");
    });
  };
  TClient news(Port, "127.0.0.1");
  ASSERT_TRUE(follow(news));
  {
    TClient news2(Port, "127.0.0.1");
    ASSERT_TRUE(follow(news2));
    TClient other(Port, "127.0.0.2");
    other.Send(Raw("GET", "/api/status"));
    ASSERT_TRUE(test::TurnUntil([&] { return other.Pump(); }));
    EXPECT_EQ(Split(other.In).Status, 503);
    EXPECT_FALSE(news.Pump() || news2.Pump()) << "a follower was cut for the newcomer";
  }
  ASSERT_TRUE(test::TurnUntil([&] { return Web->Server()->Connections() == 1; }));
  // One waiting for its head beside the follower: that one gives way.
  TClient waiting(Port, "127.0.0.1");
  waiting.Send("GET /api/st");
  ASSERT_TRUE(test::TurnUntil([&] { return Web->Server()->Connections() == 2; }));
  TClient other(Port, "127.0.0.2");
  other.Send(Raw("GET", "/api/status"));
  ASSERT_TRUE(test::TurnUntil([&] { return other.Pump(); }));
  EXPECT_EQ(Split(other.In).Status, 200);
  EXPECT_TRUE(test::TurnUntil([&] { return waiting.Pump(); }));
  EXPECT_FALSE(news.Pump()) << "the follower was cut";
  // And the follower still hears the news.
  const qsizetype before = news.In.count("data: ");
  ASSERT_EQ(Call("POST", "/api/drives/5/mount", R"({"image": "a.dsk"})").Status, 200);
  EXPECT_TRUE(test::TurnUntil([&] {
    news.Pump();
    return news.In.count("data: ") > before;
  }));
}

// What is too large to serve is not handed out either.
TEST_F(WebApiTest, ADownloadAboveTheLimitIsRefused) {
  Dir.SizedFile("lib/huge.dsk", MaxImage + 1);
  Start();
  const TReply reply = Call("GET", "/api/images/huge.dsk");
  EXPECT_EQ(reply.Status, 409);
  EXPECT_TRUE(reply.Error().contains(QString::number(MaxImage))) << reply.Error().toStdString();
  EXPECT_EQ(Call("GET", "/api/images/b.dsk").Status, 200);
}

// A head of just the largest size is taken, however its bytes come: its blank line may arrive
// after the limit's last byte.
TEST_F(WebApiTest, AHeadAtTheLimitIsTakenHoweverItIsSplit) {
  Start();
  QByteArray head =
      "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(Port) + "\r\nX-Pad: ";
  head += QByteArray(Limits.MaxHeadBytes - head.size(), 'p');
  ASSERT_EQ(head.size(), Limits.MaxHeadBytes);
  TClient client(Port);
  client.Send(head + "\r");
  test::TurnUntil([] { return false; }, 50, [&] { client.Pump(); });
  client.Send("\n\r\n");
  ASSERT_TRUE(test::TurnUntil([&] { return client.Pump(); }));
  EXPECT_EQ(Split(client.In).Status, 200);
}

// When every connection is taken, a few addresses holding them with heads that never come give
// way to another address, which is served.
TEST_F(WebApiTest, AFewAddressesCannotHoldEveryoneOut) {
  Limits.MaxConnections = 4;
  Limits.MaxConnectionsPerPeer = 2;
  Start();
  std::vector<std::unique_ptr<TClient>> trickling;
  for (const char* from : {"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.2"}) {
    trickling.push_back(std::make_unique<TClient>(Port, from));
    trickling.back()->Send("GET /api/st");
  }
  ASSERT_TRUE(test::TurnUntil([&] { return Web->Server()->Connections() == 4; }));
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    TClient other(Port, from);
    other.Send(Raw("GET", "/api/status"));
    ASSERT_TRUE(test::TurnUntil([&] { return other.Pump(); }));
    EXPECT_EQ(Split(other.In).Status, 200) << from;
  }
}

}  // namespace
}  // namespace vorlane
