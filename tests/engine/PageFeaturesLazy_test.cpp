// Lazy content: the signals decide between eager native images, a scroll pass and nothing.
#include <atomic>
#include <mutex>
#include <set>

#include "tests/engine/PageFeatures.h"

using namespace page_features;

namespace {

// Serves /img/N.bmp (a solid colour per N) and records which were asked for.
struct ImageServer {
    Server server;
    std::mutex lock;
    // A set, so an image fetched twice counts once; the tests compare it against exact sets of N.
    std::set<int> requested;
    ImageServer() {
        // The pattern captures only digits, so std::stoi gets a plain number such as 3 from
        // "/img/3.bmp".
        server.Http().Get(R"(/img/(\d+)\.bmp)", [this](const httplib::Request& req, httplib::Response& res) {
            int n = std::stoi(req.matches[1]);
            {
                // The handler runs on the server's thread while the test thread reads through
                // Requested(), so both sides take the lock.
                std::lock_guard<std::mutex> g(lock);
                requested.insert(n);
            }
            // The channel values 40*N and 255-40*N stay within 0..255 for N up to 6 (6 gives 240
            // and 15), so the casts never wrap and each image has its own colour.
            res.set_content(SolidBmp(8, 8, static_cast<unsigned char>(40 * n), 200, static_cast<unsigned char>(255 - 40 * n)),
                            "image/bmp");
        });
    }
    // Returns a copy made under the lock, so the caller can compare it without racing later
    // requests.
    std::set<int> Requested() {
        std::lock_guard<std::mutex> g(lock);
        return requested;
    }
};

// The spacer pushes every image well below the first view, so only the engine's lazy-image
// handling can make them load.
const char* kSpacer = "<div style='height:6000px'>Top of the page</div>";

}  // namespace

// Native loading=lazy images with no script behind them are the only signal here, so the engine
// rewrites them to eager instead of scrolling.
TEST(PageFeatureLazy, NativeLazyImagesAreLoadedEagerly) {
    ImageServer images;
    std::string html = std::string("<!DOCTYPE html><body>") + kSpacer;
    for (int i = 1; i <= 3; ++i)
        html += "<img loading=lazy width=200 height=200 src='/img/" + std::to_string(i) + ".bmp'>";
    images.server.Page("/", html + "</body>");
    Sandbox box;
    // The element records show the images as the later steps see them.
    auto c = Convert(box, images.server.Url("/"), {{"buildParseInfo", true}, {"webElementsSelectors", {"img"}}});
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    EXPECT_TRUE(c.Logged("[PdfClient] Lazy-image scroll not needed; loading native lazy images eagerly (observers 0, "
                         "scroll listeners 0 (inert 0), loading=lazy 3, data-src 0, frames 0, scripts 0)\n"))
        << c.run.out;
    EXPECT_FALSE(c.Logged("Scrolling page to trigger lazy-loaded images"));
    // "eager" is the parse-info value for the no-scroll, eager branch.
    EXPECT_EQ(c.ParseInfo().at("lazyScroll"), "eager");
    ASSERT_EQ(c.report.at("elements").size(), 3u);
    for (const auto& img : c.report.at("elements"))
        EXPECT_NE(img.at("outerHTML").get<std::string>().find("loading=\"eager\""), std::string::npos) << img;
    // All three requests reaching the server show the rewrite took effect before printing.
    EXPECT_EQ(images.Requested(), (std::set<int>{1, 2, 3}));
    EXPECT_EQ(PdfImageCount(c.pdf), 3);
}

// Each observed div counts as an observer and each data-src as a signal, giving "observers 4,
// data-src 4, scripts 1", which is enough for the scroll pass to run.
TEST(PageFeatureLazy, IntersectionObserverPageIsScrolledAndItsImagesPrinted) {
    ImageServer images;
    // Tall placeholders, each swapped for its image once it intersects the view.
    std::string html = "<!DOCTYPE html><body style='margin:0'>";
    html += kSpacer;
    for (int i = 1; i <= 4; ++i)
        html += "<div style='height:900px'><img class=lazy width=300 height=300 data-src='/img/" + std::to_string(i) +
                ".bmp'></div>";
    html += "<script>var io=new IntersectionObserver(function(es){es.forEach(function(e){"
            "if(e.isIntersecting){var d=e.target;io.unobserve(d);var img=d.querySelector('img');"
            "img.src=img.getAttribute('data-src');}})});"
            "document.querySelectorAll('div').forEach(function(d){if(d.querySelector('img.lazy'))io.observe(d);});"
            "</script></body>";
    images.server.Page("/", html);
    Sandbox box;
    // The delay of 60 is echoed in the "(delay=60ms)" log line checked below.
    auto c = Convert(box, images.server.Url("/"), {{"buildParseInfo", true}, {"lazyImagesLoadingDelay", 60}});
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    EXPECT_TRUE(c.Logged("[PdfClient] Lazy-image scroll needed (observers 4, scroll listeners 0 (inert 0), "
                         "loading=lazy 0, data-src 4, frames 0, scripts 1)\n"))
        << c.run.out;
    EXPECT_TRUE(c.Logged("[PdfClient] Scrolling page to trigger lazy-loaded images (delay=60ms)...\n"));
    auto report = c.After("[PdfClient] Lazy scroll: ");
    ASSERT_TRUE(report) << c.run.out;
    // The time and step counts vary, and the report may begin with "NO ", so only the line's shape
    // is matched.
    EXPECT_TRUE(std::regex_match(*report, std::regex(R"((NO )?frames after \d+ ms, \d+ steps)"))) << *report;
    EXPECT_EQ(c.ParseInfo().at("lazyScroll"), "done");
    EXPECT_EQ(images.Requested(), (std::set<int>{1, 2, 3, 4}));
    EXPECT_EQ(PdfImageCount(c.pdf), 4);
}

// Six 120 px images, each after a 450 px gap, observed directly; every one of them must be
// requested.
TEST(PageFeatureLazy, SmallObservedImagesBetweenScrollStepsAreLoadedToo) {
    // Lazy images shorter than one scroll step, observed themselves (the usual pattern): a view
    // one pixel tall would step over most of them.
    ImageServer images;
    std::string html = "<!DOCTYPE html><body style='margin:0'>";
    for (int i = 1; i <= 6; ++i)
        html += "<div style='height:450px'></div><img class=lazy width=120 height=120 data-src='/img/" +
                std::to_string(i) + ".bmp'>";
    html += "<script>var io=new IntersectionObserver(function(es){es.forEach(function(e){"
            "if(e.isIntersecting){io.unobserve(e.target);e.target.src=e.target.getAttribute('data-src');}})});"
            "document.querySelectorAll('img.lazy').forEach(function(i){io.observe(i);});</script></body>";
    images.server.Page("/", html);
    Sandbox box;
    // Default options here, so the default delay and step size must still reach all six images.
    auto c = Convert(box, images.server.Url("/"), {{"buildParseInfo", true}});
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    EXPECT_EQ(c.ParseInfo().at("lazyScroll"), "done");
    EXPECT_EQ(images.Requested(), (std::set<int>{1, 2, 3, 4, 5, 6}));
}

// Four runs: a plain page, a page whose listeners cannot react to root scrolling, a page with a
// body scroll handler, and the switch turned off.
TEST(PageFeatureLazy, NothingLazyIsSkippedAndTheSwitchTurnsTheStepOff) {
    Server server;
    server.Page("/", "<!DOCTYPE html><body><h1>Plain</h1><p>No images, no scripts.</p></body>");
    // The div's onscroll and the window wheel listener are counted as "inert 2", so they do not
    // trigger a scroll.
    server.Page("/listener", "<!DOCTYPE html><body><div id=d>x</div><script>"
                             "document.getElementById('d').onscroll=function(){};"
                             "addEventListener('wheel',function(){});</script></body>");
    // The body handler also sets window.onscroll, hence "scroll listeners 2", which leads to a
    // real scroll ("done").
    server.Page("/body", "<!DOCTYPE html><body><script>document.body.onscroll=function(){};</script></body>");
    {
        Sandbox box;
        auto c = Convert(box, server.Url("/"), {{"buildParseInfo", true}});
        ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
        EXPECT_TRUE(c.Logged("[PdfClient] Lazy-image scroll skipped: nothing on the page can react to it (observers 0, "
                             "scroll listeners 0 (inert 0), loading=lazy 0, data-src 0, frames 0, scripts 0)\n"))
            << c.run.out;
        EXPECT_EQ(c.ParseInfo().at("lazyScroll"), "skipped");
    }
    {
        // Listeners that scrolling the root cannot serve are only reported.
        Sandbox box;
        auto c = Convert(box, server.Url("/listener"), {{"buildParseInfo", true}});
        ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
        EXPECT_TRUE(c.Logged("Lazy-image scroll skipped: nothing on the page can react to it (observers 0, "
                             "scroll listeners 0 (inert 2), loading=lazy 0, data-src 0, frames 0, scripts 1)\n"))
            << c.run.out;
        EXPECT_EQ(c.ParseInfo().at("lazyScroll"), "skipped");
    }
    {
        // A body onscroll handler is a root listener; it also sets window.onscroll, which the
        // signals count once more.
        Sandbox box;
        auto c = Convert(box, server.Url("/body"), {{"buildParseInfo", true}});
        ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
        EXPECT_TRUE(c.Logged("Lazy-image scroll needed (observers 0, scroll listeners 2 (inert 0), loading=lazy 0, data-src 0, "
                             "frames 0, scripts 1)\n")) << c.run.out;
        EXPECT_EQ(c.ParseInfo().at("lazyScroll"), "done");
    }
    {
        Sandbox box;
        // With the switch off, no "Lazy-image" line is logged and parse info reports "off".
        auto c = Convert(box, server.Url("/"), {{"buildParseInfo", true}, {"lazyImagesLoadingEnabled", false}});
        ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
        EXPECT_FALSE(c.Logged("Lazy-image")) << c.run.out;
        EXPECT_EQ(c.ParseInfo().at("lazyScroll"), "off");
    }
}
