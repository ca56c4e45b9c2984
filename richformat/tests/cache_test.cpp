// The picture download cache against a loopback web server serving PNG,
// JPEG and animated GIF files made here, a 404, a stall, an oversized body
// and answers of the wrong type, with the history database made from its
// script through the bridge.

#include "richformat/RFCache.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <fstream>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/WinHTTP.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/http/tests/py_server.h"
#include "richformat/RFControl.h"
#include "richformat/tests/rf_fixture.h"

using namespace rftest;

namespace {

// Files are served from the folder by their name with the type of their
// extension; /typed/<type>/<file> serves a file with a type given in the
// path ("_" for "/", "~" for ";"); /late/<file> waits a second first;
// /huge announces and sends 11 MiB; /hits/<path> answers how often <path>
// was asked.
const std::string kServerScript = std::string(kyvtest::kPyPagesScript) + R"PY(
import threading, time, urllib.parse
hits = {}
lock = threading.Lock()
types = {"png": "image/png", "jpg": "image/jpeg", "gif": "image/gif", "bmp": "image/bmp"}

class Handler(PagesHandler):
    def send_file(self, name, ctype):
        with open(name, "rb") as f:
            body = f.read()
        self.reply(200, "OK", body, [("Content-Type", ctype)])

    def do_GET(self):
        p = urllib.parse.unquote(self.path)
        if p.startswith("/hits/"):
            with lock:
                n = hits.get(p[5:], 0)
            self.reply(200, "OK", str(n).encode())
            return
        with lock:
            hits[p] = hits.get(p, 0) + 1
        if p.startswith("/typed/"):
            _, _, ctype, name = p.split("/", 3)
            self.send_file(name, ctype.replace("_", "/").replace("~", ";"))
        elif p.startswith("/late/"):
            time.sleep(1)
            self.send_file(p[6:], types[p.rsplit(".", 1)[1]])
        elif p == "/huge":
            try:
                self.reply(200, "OK", b"\x89PNG" + b"0" * (11 * 1024 * 1024 - 4), [("Content-Type", "image/png")])
            except OSError:
                self.close_connection = True
        elif not self.common_page(p):
            self.send_file(p[1:], types[p.rsplit(".", 1)[1]])

serve(http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler))
)PY";

// Returns the encoded file as raw bytes. The buffer writes into data, and toStdString copies by
// length, so zero bytes inside a picture survive.
std::string Encode(const QImage& img, const char* format)
{
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return data.toStdString();
}

// The ellipse lies 3 pixels inside each edge and has no outline, so the corners keep colour a and
// the centre has colour b. Tests rely on that: pixel (20, 15) of the 40 x 30 PNG must be exactly
// b.
QImage Sample(int w, int h, QColor a, QColor b)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(a);
    QPainter p(&img);
    p.setBrush(b);
    p.setPen(Qt::NoPen);
    p.drawEllipse(3, 3, w - 6, h - 6);
    return img;
}

// An animated GIF of 2 x 2 frames in palette colours 0 (red) and 1 (blue).
std::string AnimatedGif(int frames)
{
    std::string g = "GIF89a";
    // The length is passed explicitly because the literal holds zero bytes. Without it the string
    // would end at the first zero, here after one byte. The same goes for the pieces below.
    g += std::string("\x02\x00\x02\x00\x80\x00\x00", 7);
    g += std::string("\xFF\x00\x00\x00\x00\xFF", 6);
    g += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    // Frames alternate by i % 2, so three frames come out red, blue, red.
    for (int i = 0; i < frames; ++i) {
        g += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);
        g += std::string("\x2C\x00\x00\x00\x00\x02\x00\x02\x00\x00", 10);
        // LZW, minimum code size 2: clear, 4 x the pixel, end.
        const int c = i % 2;
        // codes (3 bits): 4, c, c, c, c, 5 -> 18 bits
        uint32_t bits = 4u | uint32_t(c) << 3 | uint32_t(c) << 6 | uint32_t(c) << 9 | uint32_t(c) << 12 | 5u << 15;
        // The minimum code size, then the number of data bytes that follow. The three bytes hold
        // the 18 bits of codes, and the zero byte after them closes the frame's data.
        g += std::string("\x02\x03", 2);
        // The codes go out lowest byte first. For c = 1 bits is 0x2924C, which gives 4C 92 02; for
        // c = 0 it is 0x28004, which gives 04 80 02.
        g += char(bits & 0xFF);
        g += char((bits >> 8) & 0xFF);
        g += char((bits >> 16) & 0xFF);
        g += '\0';
    }
    g += ';';
    return g;
}

// A view that counts the relayout messages of the cache.
class TCountingView : public TRFControl {
public:
    using TRFControl::TRFControl;
    // Tests compare this with 1 to prove that a view is told once for all its pictures, not once
    // for each.
    int Reformats = 0;

protected:
    // Counts first and then hands the message on, so the view still reacts as a plain TRFControl
    // would.
    void WndProc(TMessage& m) override
    {
        if (m.Msg == WM_RF_REFORMAT)
            ++Reformats;
        TRFControl::WndProc(m);
    }
};

}  // namespace

// The web server and the sample pictures are shared by the whole suite, while the database and its
// folder are new for each test. Hit counts on the server therefore add up across tests: a test
// that checks them needs a path no other test asks for.
class CacheTest : public RFTest {
protected:
    static void SetUpTestSuite()
    {
        uitest::App();
        ASSERT_TRUE(web_.MakeDir("rfcache"));
        png_ = Encode(Sample(40, 30, QColor(30, 110, 200), QColor(250, 210, 40)), "PNG");
        jpeg_ = Encode(Sample(36, 24, QColor(40, 160, 60), QColor(255, 255, 255)), "JPEG");
        gif_ = AnimatedGif(3);
        for (auto [name, bytes] : {std::pair<const char*, std::string*>{"a.png", &png_},
                                   {"b.jpg", &jpeg_}, {"c.gif", &gif_}}) {
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before the server starts.
            std::ofstream(web_.dir + "/" + name, std::ios::binary) << *bytes;
        }
        // The first 40 bytes of the PNG: the file begins like a real picture but breaks off before
        // it can be decoded.
        std::ofstream(web_.dir + "/broken.png", std::ios::binary) << png_.substr(0, 40);
        ASSERT_TRUE(web_.Start(kServerScript, 1)) << "the loopback web server did not start";
    }
    static void TearDownTestSuite()
    {
        const std::string error = web_.Stop();
        if (!error.empty())
            ADD_FAILURE() << error;
    }

    // The order matters: the bridge must be connected before the cache table is made through it,
    // and the loader is installed once the cache has its database.
    void SetUp() override
    {
        RFTest::SetUp();
        db_ = std::make_unique<TADOSimpleBridge>(tmp_.File("history.mdb"));
        db_->ScriptResource = "SQL_HISTORY";
        ASSERT_TRUE(db_->Connect()) << db_->LastError();
        CreateImageCacheTable(db_.get());
        ASSERT_EQ(ImageCacheDatabase(), db_.get());
        InstallPictureCacheLoader();
        // The limit has to leave room for the /late pages, which wait a second before answering,
        // and still end /stall well within the 20000 ms that the test of failed downloads waits.
        SetCacheDownloadTimeLimit(1500);
    }
    // Takes things down in the reverse sense of their use. The cache control goes first, so that
    // no download is left to write a row; then the cache lets go of the database, and only after
    // that is the bridge destroyed. The clock is reset here too, in case a test ended before doing
    // it itself.
    void TearDown() override
    {
        FreeCacheControl();
        CreateImageCacheTable(nullptr);
        SetRFPictureLoader(nullptr);
        SetClockForTests(nullptr, nullptr);
        db_.reset();
        TRFAnimation::Shutdown();
        RFTest::TearDown();
    }

    // The server binds port 0 and so gets a free port from the system; the address can only be
    // built once it has started.
    static std::string Url(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(web_.ports[0]) + path;
    }
    // Asks the server how often a path was requested. The path keeps its leading slash: for
    // /hits/a.png the server cuts five characters and looks up /a.png. It answers before its
    // counting step, so these questions do not change a count, and an unknown path gives 0.
    static int Hits(const std::string& path)
    {
        TWinHTTP http;
        std::string text;
        EXPECT_TRUE(http.GetText(Url("/hits" + path), text));
        return std::atoi(text.c_str());
    }

    // A view with its own style set; the pictures are entries of its list.
    struct TView {
        // Declared before the form so that it is destroyed after it: the view, which goes with the
        // form, holds a pointer to these styles.
        TRFStyles styles;
        std::unique_ptr<TForm> form{NewForm<TForm>(nullptr)};
        TCountingView* view;
        TView()
        {
            form->SetBounds(10, 10, 420, 300);
            view = new TCountingView(form.get());
            view->SetParent(form.get());
            view->SetBounds(0, 0, 400, 280);
            view->Styles = &styles;
        }
        TRFPictureList* Pics() { return styles.Pictures(); }
        TRFPictureObj* Entry(int i) { return Pics()->GetPicture(i); }
        // Adds the address to the view's list and asks for the picture, with the view's window as
        // the one to be told. Returns the entry's index; an address already in the list gives the
        // index it had.
        int Add(const std::string& src)
        {
            int i = Pics()->AddNamedPicture(src, nullptr);
            RequestPicture(Pics(), i, view->Handle());
            return i;
        }
    };

    // A copy of one CACHE row. When found is false the other fields keep their zero or empty
    // defaults.
    struct TRow {
        bool found = false;
        int result = 0, width = 0, height = 0;
        int64_t size = 0, lastUsed = 0;
        std::string mime, header, content;
    };
    // Reads the table through the test's own bridge, not through the cache, so it shows what was
    // really stored. The field numbers 0 to 7 follow the column order of the SELECT; change both
    // together.
    TRow Row(const std::string& url)
    {
        TRow r;
        TBridgeSelect q(db_.get());
        q.Open("SELECT C_RESULT, C_WIDTH, C_HEIGHT, C_SIZE, C_LASTUSED, C_MIME, C_HEADER, C_CONTENT FROM CACHE "
               "WHERE C_URL=?",
               {url});
        if (q.Eof())
            return r;
        r.found = true;
        r.result = q.FieldAsInteger(0);
        r.width = q.FieldAsInteger(1);
        r.height = q.FieldAsInteger(2);
        r.size = q.FieldAsInt64(3);
        r.lastUsed = q.FieldAsInt64(4);
        r.mime = q.FieldAsString(5);
        r.header = q.FieldAsString(6);
        q.FieldToStream(7, &r.content);
        return r;
    }
    // True when no work is left: either there is no cache control, or nobody waits in its queue
    // and its thread is neither busy nor has downloads lined up. The queue alone is not enough,
    // since a view that closes leaves it while its download goes on.
    static bool QueueEmpty()
    {
        TCacheControl* c = CurrentCacheControl();
        return !c || (c->Queue().empty() && (!c->Thread() || (!c->Thread()->Busy() && c->Thread()->QueuedCount() == 0)));
    }

    static kyvtest::TPyWebServer web_;
    static std::string png_, jpeg_, gif_;
    // Declared before db_, so the folder outlives the bridge whose file lies in it.
    TTempDir tmp_{"rfcache"};
    std::unique_ptr<TADOSimpleBridge> db_;
};

kyvtest::TPyWebServer CacheTest::web_;
std::string CacheTest::png_, CacheTest::jpeg_, CacheTest::gif_;

TEST_F(CacheTest, SourceKindsAndContentTypes)
{
    // Creates the one local file that exists. The table below pairs it with d:\absent.png, which
    // was not written and so counts as no source at all.
    tmp_.Write("c:\\pic.png", png_);
    struct {
        std::string src;
        int kind;
    } kinds[] = {
        {"", kPicSourceNone},
        {"http://x/a.png", kPicSourceWeb},
        {"https://x/a.png", kPicSourceWeb},
        {"www.x.org/a.png", kPicSourceWeb},
        {"HTTP://x/a.png", kPicSourceNone},
        {"ftp://x/a.png", kPicSourceNone},
        {"\\\\server\\share\\a.png", kPicSourceLocal},
        {tmp_.File("c:\\pic.png"), kPicSourceLocal},
        {tmp_.File("d:\\absent.png"), kPicSourceNone},
        {"/etc/passwd", kPicSourceNone},
    };
    for (auto& k : kinds) {
        SCOPED_TRACE(k.src);
        EXPECT_EQ(GetPictureSourceKind(k.src), k.kind);
    }
    struct {
        const char* mime;
        TPictureClass cls;
    } classes[] = {
        {"", TPictureClass::None},
        {"image/bmp", TPictureClass::Bitmap},
        {"image/gif", TPictureClass::Gif},
        {"image/png", TPictureClass::Png},
        {"image/jpeg", TPictureClass::Jpeg},
        {"image/pjpeg", TPictureClass::Jpeg},
        {"image/x-icon", TPictureClass::Icon},
        {"image/jpeg; charset=utf-8", TPictureClass::None},
        {"IMAGE/PNG", TPictureClass::None},
        {"image/svg+xml", TPictureClass::None},
    };
    // The type must match as a whole: a charset after it or capital letters give None, even for a
    // format that is otherwise known.
    for (auto& c : classes) {
        SCOPED_TRACE(c.mime);
        EXPECT_EQ(PictureClassForMime(c.mime), c.cls);
    }
}

TEST_F(CacheTest, DecodingChecksTypeAndContent)
{
    struct {
        const char* name;
        const char* mime;
        std::string bytes;
        int width;  // 0: nothing decoded
        // A still picture counts as one frame; the animated GIF made with three must report all
        // three.
        int frames;
    } rows[] = {
        {"png", "image/png", png_, 40, 1},
        {"jpeg", "image/jpeg", jpeg_, 36, 1},
        {"animated gif", "image/gif", gif_, 2, 3},
        {"empty", "image/png", "", 0, 0},
        {"cut png", "image/png", png_.substr(0, 40), 0, 0},
        {"png named jpeg", "image/jpeg", png_, 0, 0},
        {"jpeg with charset", "image/jpeg; charset=x", jpeg_, 0, 0},
        {"text", "text/html", "<html>", 0, 0},
        {"garbage", "image/gif", std::string(300, '\x47'), 0, 0},
        // A logical screen 65281 pixels wide around a small frame.
        {"gif screen past the cap", "image/gif",
         std::string("GIF89a\x01\xFF\x00\x01\x80\x00\x00\x00\x00\x00\x00\x00\xFF,\x00\x00\x00\xA7\x01"
                     "\x00\x01\x00\x00\x02\x02\x44\x01\x00\xC4", 35),
         0, 0},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<TGraphic> g = DecodeCachedPicture(r.mime, r.bytes);
        // A width of 0 in the row means that no graphic may come back. The declared type and the
        // bytes have to agree: a good PNG sent as image/jpeg is refused just like a cut one.
        ASSERT_EQ(g != nullptr, r.width != 0);
        if (!g)
            continue;
        EXPECT_EQ(g->Width(), r.width);
        auto* raster = dynamic_cast<TRasterImage*>(g.get());
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(raster->FrameCount(), r.frames);
    }
    // The state of a waiting entry after its download.
    struct {
        // Each failing row spoils one thing only. The failed download has status 200 and good
        // bytes, so the result flag alone must reject it; in the next row only the 404 does.
        const char* name;
        bool result;
        int status;
        const char* mime;
        const std::string* bytes;
        uint8_t state;
    } downloads[] = {
        {"picture", true, 200, "image/png", &png_, kPicPresent},
        {"failed download", false, 200, "image/png", &png_, kPicNotAvailable},
        {"not found", true, 404, "image/png", &png_, kPicNotAvailable},
        {"wrong type", true, 200, "image/gif", &png_, kPicNotAvailable},
    };
    for (auto& d : downloads) {
        SCOPED_TRACE(d.name);
        std::unique_ptr<TGraphic> g;
        EXPECT_EQ(DownloadedEntryState(d.result, d.status, d.mime, *d.bytes, &g), d.state);
        // The graphic is handed out together with kPicPresent and with no other state.
        EXPECT_EQ(g != nullptr, d.state == kPicPresent);
    }
}

// Three pictures of one view: one relayout after the last, every entry
// present with its size, every row kept with its bytes and header lines.
TEST_F(CacheTest, ViewGetsOneReformatAfterItsLastPicture)
{
    TView v;
    struct {
        std::string path;
        std::string* bytes;
        int w, h;
        const char* mime;
    } pics[] = {{"/a.png", &png_, 40, 30, "image/png"},
                {"/b.jpg", &jpeg_, 36, 24, "image/jpeg"},
                {"/c.gif", &gif_, 2, 2, "image/gif"}};
    for (auto& p : pics)
        v.Add(Url(p.path));
    // The same address again is the same entry and no second download.
    EXPECT_EQ(v.Add(Url("/a.png")), 0);
    // Four calls of Add, but three places in the queue and three downloads, because /a.png was
    // asked for twice.
    EXPECT_EQ(CurrentCacheControl()->Queue().size(), 3u);
    EXPECT_EQ(CurrentCacheControl()->DownloadsStarted(), 3);
    // No events have been processed since the requests, and the entries must still be waiting at
    // this point.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(v.Entry(i)->State, kPicPending);
    ASSERT_TRUE(uitest::WaitFor([&] { return v.view->Reformats > 0 && QueueEmpty(); }, 10000));
    // Gives a surplus message time to arrive. Without this pause the count could be read as 1 just
    // before a second message came in.
    uitest::ProcessEvents(50);
    EXPECT_EQ(v.view->Reformats, 1);
    for (int i = 0; i < 3; ++i) {
        auto& p = pics[i];
        SCOPED_TRACE(p.path);
        TRFPictureObj* e = v.Entry(i);
        EXPECT_EQ(e->State, kPicPresent);
        ASSERT_TRUE(e->Graphic);
        EXPECT_EQ(e->Width, p.w);
        EXPECT_EQ(e->Height, p.h);
        TRow r = Row(Url(p.path));
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.result, 200);
        EXPECT_EQ(r.width, p.w);
        EXPECT_EQ(r.height, p.h);
        EXPECT_EQ(r.size, int64_t(p.bytes->size()));
        EXPECT_EQ(r.mime, p.mime);
        EXPECT_EQ(r.content, *p.bytes);
        // rfind with position 0 finds the text only at the very start, so this checks that the
        // stored header begins with the status line.
        EXPECT_EQ(r.header.rfind("HTTP/1.", 0), 0u) << r.header;
        EXPECT_EQ(r.header.substr(r.header.size() - 2), "\r\n");
    }
    // The GIF's entry animates.
    auto* anim = dynamic_cast<TRFPictureAnimeObj*>(v.Entry(2));
    // It is not enough that the GIF was decoded: the entry must be of the animated kind and have
    // its animator set.
    ASSERT_NE(anim, nullptr);
    EXPECT_NE(anim->Animator, nullptr);
}

// Answers that give no picture: the entry is not available, the window is
// still told (once, after the last), and nothing is kept.
TEST_F(CacheTest, FailedDownloadsTellTheViewAndKeepNothing)
{
    TView v;
    // Besides the 404, the stall and the oversized body there is a cut file, and three answers
    // whose type does not fit. The server unquotes the path and then swaps the signs, so
    // image_jpeg~%20charset=x is sent as "image/jpeg; charset=x".
    const std::string paths[] = {"/missing",          "/stall",
                                 "/huge",             "/broken.png",
                                 "/typed/image_jpeg~%20charset=x/b.jpg", "/typed/image_png/b.jpg",
                                 "/typed/text_html/a.png"};
    for (auto& p : paths)
        v.Add(Url(p));
    // Waits longer than the other tests because /stall has to run into the download time limit
    // before the last entry is settled.
    ASSERT_TRUE(uitest::WaitFor([&] { return v.view->Reformats > 0 && QueueEmpty(); }, 20000));
    uitest::ProcessEvents(50);
    EXPECT_EQ(v.view->Reformats, 1);
    for (size_t i = 0; i < std::size(paths); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(v.Entry(int(i))->State, kPicNotAvailable);
        EXPECT_FALSE(v.Entry(int(i))->Graphic);
        EXPECT_FALSE(Row(Url(paths[i])).found);
    }
}

// A second view of the same address takes the size from CACHE without a
// download and the content when drawn; local paths are never read.
TEST_F(CacheTest, SecondViewUsesTheTable)
{
    // This path is used by no other test, so the server's count for it starts at 0.
    const std::string url = Url("/typed/image_png/a.png");
    {
        // The first view is gone before the second one is made, so the second can take the picture
        // only from the table.
        TView first;
        first.Add(url);
        ASSERT_TRUE(uitest::WaitFor([&] { return first.view->Reformats == 1 && QueueEmpty(); }, 10000));
    }
    ASSERT_EQ(Hits("/typed/image_png/a.png"), 1);
    TView second;
    int i = second.Add(url);
    TRFPictureObj* e = second.Entry(i);
    // The size is known at once and layout can use it, but the content stays in the table until
    // the picture is touched. Touching fills Graphic and leaves the state at kPicCached.
    EXPECT_EQ(e->State, kPicCached);
    EXPECT_EQ(e->Width, 40);
    EXPECT_EQ(e->Height, 30);
    EXPECT_FALSE(e->Graphic);
    second.Pics()->TouchPicture(e);
    ASSERT_TRUE(e->Graphic);
    EXPECT_EQ(e->State, kPicCached);
    // The centre of the picture lies inside the ellipse and must have its colour, which shows that
    // the stored content is the real picture.
    EXPECT_EQ(uitest::PixelAt(QImage(e->Graphic->ToImage()).convertToFormat(QImage::Format_RGB32), 20, 15),
              RGB(250, 210, 40));
    // Leaves time for an unwanted download or message to show up before both are checked to be
    // missing.
    uitest::ProcessEvents(100);
    EXPECT_EQ(Hits("/typed/image_png/a.png"), 1);
    EXPECT_EQ(second.view->Reformats, 0);
    EXPECT_EQ(CurrentCacheControl()->DownloadsStarted(), 1);

    // Local and network paths: state 3 at once, no download, no read.
    tmp_.Write("x:\\a.png", png_);
    // The first path was written just above and does exist, yet it must end as not available like
    // the others: here only web addresses are fetched.
    for (const std::string& src : {tmp_.File("x:\\a.png"), std::string("\\\\host\\share\\a.png"),
                                   std::string("relative.png")}) {
        SCOPED_TRACE(src);
        int k = second.Add(src);
        EXPECT_EQ(second.Entry(k)->State, kPicNotAvailable);
        EXPECT_FALSE(second.Entry(k)->Graphic);
    }
    EXPECT_EQ(CurrentCacheControl()->DownloadsStarted(), 1);
}

// C_LASTUSED is written again only when it is more than a day old, by the
// client's clock.
TEST_F(CacheTest, LastUsedIsRefreshedOnceADay)
{
    const std::string url = Url("/a.png");
    {
        TView first;
        first.Add(url);
        ASSERT_TRUE(uitest::WaitFor([&] { return first.view->Reformats == 1 && QueueEmpty(); }, 10000));
    }
    const int64_t written = Row(url).lastUsed;
    ASSERT_GT(written, 0);
    struct {
        const char* name;
        int64_t later;  // seconds after the row was written
        bool refreshed;
    } rows[] = {{"an hour", 3600, false}, {"a day", 86400, false}, {"a day and a second", 86401, true},
                {"two days", 2 * 86400, true}};
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Puts the old time back, so that each case starts from the same row whatever the case
        // before wrote.
        db_->ExecSQL("UPDATE CACHE SET C_LASTUSED=? WHERE C_URL=?", {written, url});
        // The clock is given as a local date and the table keeps seconds. The limit is strict: at
        // 86400 seconds the row stays as it was, at 86401 it gets the new time.
        const double now = UnixToLocalDateTime(written + r.later);
        SetClockForTests(nullptr, [now] { return now; });
        TView v;
        v.Add(url);
        EXPECT_EQ(v.Entry(0)->State, kPicCached);
        EXPECT_EQ(Row(url).lastUsed, r.refreshed ? written + r.later : written);
        // Drawing loads the content under the same rule.
        db_->ExecSQL("UPDATE CACHE SET C_LASTUSED=? WHERE C_URL=?", {written, url});
        // The row was set back again just above because adding the entry may already have
        // refreshed it. What is seen now comes from loading the content alone.
        v.Pics()->TouchPicture(v.Entry(0));
        EXPECT_TRUE(v.Entry(0)->Graphic);
        EXPECT_EQ(Row(url).lastUsed, r.refreshed ? written + r.later : written);
        SetClockForTests(nullptr, nullptr);
    }
}

// Two views of one address at once both get the picture and their message;
// a view closed while its picture downloads is forgotten, the row is still
// written.
TEST_F(CacheTest, SharedAndClosedViews)
{
    // The one-second wait of /late keeps both downloads running while the views are added and one
    // of them is closed.
    const std::string shared = Url("/late/b.jpg");
    const std::string orphan = Url("/late/c.gif");
    TView a, b;
    a.Add(shared);
    b.Add(shared);
    {
        TView closing;
        closing.Add(orphan);
        // The queue holds one place for each waiting view, not for each address: two for the
        // shared picture and one for the closing view. Closing takes away just its own, leaving 2.
        EXPECT_EQ(CurrentCacheControl()->Queue().size(), 3u);
    }
    EXPECT_EQ(CurrentCacheControl()->Queue().size(), 2u);
    // Also waits for the row itself, since no view is left whose message would tell that this
    // download has finished.
    ASSERT_TRUE(uitest::WaitFor([&] { return QueueEmpty() && Row(orphan).found; }, 15000));
    uitest::ProcessEvents(50);
    for (TView* v : {&a, &b}) {
        EXPECT_EQ(v->view->Reformats, 1);
        EXPECT_EQ(v->Entry(0)->State, kPicPresent);
        EXPECT_EQ(v->Entry(0)->Width, 36);
    }
    // Each view has a graphic object of its own, though both show the same address.
    EXPECT_NE(a.Entry(0)->Graphic.get(), b.Entry(0)->Graphic.get());
    EXPECT_TRUE(Row(shared).found);
    EXPECT_EQ(Row(orphan).width, 2);
}

// Without a cache database pictures are downloaded every time.
TEST_F(CacheTest, WithoutDatabaseEveryViewDownloads)
{
    // Detaches the cache from the database. The bridge itself stays open, so Row can still look
    // into the table at the end and find nothing there.
    CreateImageCacheTable(nullptr);
    const std::string path = "/typed/image_gif/c.gif";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        TView v;
        v.Add(Url(path));
        ASSERT_TRUE(uitest::WaitFor([&] { return v.view->Reformats == 1 && QueueEmpty(); }, 10000));
        EXPECT_EQ(v.Entry(0)->State, kPicPresent);
        // The server's count grows with each round, 1 and then 2, so the second view did not get
        // the picture from the first.
        EXPECT_EQ(Hits(path), round);
    }
    EXPECT_FALSE(Row(Url(path)).found);
}

// A view with downloaded pictures, saved for review.
TEST_F(CacheTest, ScreenshotOfAViewWithDownloadedPictures)
{
    TView v;
    v.form->Show();
    TRFItems* root = v.view->Root.get();
    TRFItems* p = root->AddBlock(0);
    p->AddText(W("Картинки с сервера: "), 0, false, -1);
    for (const char* path : {"/a.png", "/b.jpg", "/c.gif", "/missing"}) {
        // Does the steps of Add by hand, because the index is needed to place the picture in the
        // text before it is requested.
        int i = v.Pics()->AddNamedPicture(Url(path), nullptr);
        p->AddPicture(i, v.Pics(), path, 2, -1);
        p->AddText(" ", 0, false, -1);
        RequestPicture(v.Pics(), i, v.view->Handle());
    }
    root->AddBlock(0)->AddText(W("Строка после картинок: текст продолжается и переносится по ширине окна, "
                                 "чтобы было видно, что вёрстка обновилась."),
                               0, false, -1);
    // Lays the view out while the pictures are still missing, so the screenshot depends on the
    // relayout that follows the downloads.
    v.view->Reformat(false);
    ASSERT_TRUE(uitest::WaitFor([&] { return v.view->Reformats == 1 && QueueEmpty(); }, 10000));
    uitest::ProcessEvents(50);
    QImage shot = uitest::Render(v.view);
    uitest::SaveScreenshot(shot, "rf_cache_view_pictures");
    // The PNG's yellow middle shows somewhere on the first line.
    bool yellow = false;
    // Looks only at the top 60 pixel rows, where the 30-pixel-high PNG must be, and stops at the
    // first match.
    for (int x = 0; x < shot.width() && !yellow; ++x)
        for (int y = 0; y < 60 && !yellow; ++y)
            yellow = uitest::PixelAt(shot, x, y) == RGB(250, 210, 40);
    EXPECT_TRUE(yellow);
}

// The program ends while a picture downloads: the download is ended at
// once, not waited for until its time limit.
TEST_F(CacheTest, ProgramEndsMidDownload)
{
    // Far above the 5000 ms allowed below, so that running into the time limit cannot pass for a
    // prompt end.
    SetCacheDownloadTimeLimit(30000);
    TView v;
    v.Add(Url("/stall"));
    // The download must really be running; otherwise freeing the control would have nothing to
    // break off.
    ASSERT_TRUE(uitest::WaitFor([] { return CurrentCacheControl()->Thread()->Busy(); }, 5000));
    QElapsedTimer t;
    t.start();
    FreeCacheControl();
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(CurrentCacheControl(), nullptr);
    // The broken-off download leaves no trace in the view: the entry still waits and no message
    // was sent.
    EXPECT_EQ(v.Entry(0)->State, kPicPending);
    EXPECT_EQ(v.view->Reformats, 0);
}
