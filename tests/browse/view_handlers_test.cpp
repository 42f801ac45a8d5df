// The browsing view's handlers against a fake view and the recording sink:
// how page messages are read, who may send them, the page loads with the
// Nexus fallback, new windows and the page scripts as built.

#include "browse/view_handlers.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/text/ascii.h"
#include "net/http_client.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"

namespace korvel::browse {
namespace {

using Strings = std::vector<std::string>;

// The view's key: the handlers compare it with the mmk value of a message, and the page scripts
// are built with it.
constexpr char kKey[] = "0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr char kNexusPage[] = "https://www.nexusmods.com/skyrim/mods/1";
// The description holds a plus sign because decoding a message must not turn it into a space.
constexpr char kCardJson[] = R"({"source":"nexus","domain":"skyrim","modId":"1","name":"Lanterns","description":"A + B","imageUrl":"https://img.test/a.png","pageUrl":"https://www.nexusmods.com/skyrim/mods/1"})";

// Records what the handlers ask of the view. Delayed steps are queued instead of timed, so a test
// can check the state before and after a wait without sleeping.
class FakeView final : public BrowseViewPort {
public:
    void evaluate_script(std::string const& script) override { scripts.push_back(script); }
    void navigate(std::string const& url) override { navigations.push_back(url); }
    std::string current_url() const override { return page; }
    void after(std::chrono::milliseconds delay, std::function<void(BrowseViewPort&)> step) override
    {
        delays.push_back(delay);
        steps.push_back(std::move(step));
    }
    void run_later_steps()
    {
        // The list is emptied before the steps run, so a step that schedules another does not grow
        // the vector being walked; the new one waits for the next call.
        auto pending = std::exchange(steps, {});
        for (auto& step : pending)
            step(*this);
    }

    // The address the view claims to show. Handlers judge a message by it, so tests change it to
    // speak for another site.
    std::string page = kNexusPage;
    Strings scripts;
    Strings navigations;
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::function<void(BrowseViewPort&)>> steps;
};

// Builds a message address as a page script would send it. Only the JSON is encoded; the start is
// taken as it is, so a caller can vary the characters before d=. An empty key still leaves an
// empty mmk parameter.
std::string message(std::string_view scheme_and_rest, std::string_view json, std::string_view key = kKey)
{
    return std::string(scheme_and_rest) + net::encode_query_component(json) + "&mmk=" + std::string(key);
}

// Joins the handlers to a fake view and replaces their actions with recorders. A test sends an
// address in and then reads which list grew, which events were sent and what was logged.
class ViewHandlers : public ::testing::Test {
protected:
    // The sink and the state are set on m_app before it is assigned to the context, and the
    // scripts come last because they are built from the sites and the key.
    ViewHandlers()
    {
        m_app.events = &m_events;
        m_app.state = &m_state;
        m_context.app = m_app;
        m_context.actions.card_request = [this](model::CardDownloadRequest request) { cards.push_back(std::move(request)); };
        m_context.actions.workshop_download = [this](model::WorkshopDownloadRequest request) { workshops.push_back(request); };
        m_context.actions.nxm_link = [this](std::string const& link) { links.push_back(link); };
        // True stands for a report that met a waiting download. False would make the handler log a
        // dropped report and disturb the tests that count warnings.
        m_context.actions.page_report = [this](BrowseDownloadClicked report) {
            reports.push_back(std::move(report));
            return true;
        };
        m_context.sites = browse_sites(net::Endpoints {});
        m_context.key = kKey;
        m_context.scripts = browse_page_scripts(m_context.sites, kKey);
        // The flag is shared by the whole process, so it is set here and again in the destructor;
        // a test that turns translation off would otherwise change the ones after it.
        browse_translate_flag().store(true);
    }
    ~ViewHandlers() override { browse_translate_flag().store(true); }

    // The result says whether the view may load the address; page messages are expected to give
    // false.
    bool navigates(std::string const& url, PageStart start = PageStart::User)
    {
        return on_browse_navigation(m_context, m_view, PageRequest {url, start, std::nullopt, {}});
    }
    void opens_window(std::string const& url, PageStart start = PageStart::User)
    {
        on_browse_new_window(m_context, m_view, PageRequest {url, start, std::nullopt, {}});
    }
    std::size_t warnings() const
    {
        // Only lines at warning level count, so information logged along the way does not upset
        // the tests.
        std::size_t count = 0;
        for (auto const& line : m_logs.lines())
            count += line.level == spdlog::level::warn ? 1 : 0;
        return count;
    }
    // Joins name and payload of each event, so one comparison covers which events came, in what
    // order and with what content.
    Strings event_lines() const
    {
        Strings out;
        for (auto const& event : m_events.events())
            out.push_back(event.name + " " + event.payload_json);
        return out;
    }

    test::LogCapture m_logs;
    test::RecordingEventSink m_events;
    BrowseState m_state;
    BrowseApp m_app;
    BrowseViewContext m_context;
    FakeView m_view;
    std::vector<model::CardDownloadRequest> cards;
    std::vector<model::WorkshopDownloadRequest> workshops;
    Strings links;
    std::vector<BrowseDownloadClicked> reports;
};

TEST_F(ViewHandlers, ACardMessageIsReadAfterAnyQuestionMarksAndSlashesAndOnlyRightAfterThem)
{
    // The expected card comes from the same JSON text without any address encoding, so a
    // difference points to the way the message was unpacked.
    auto expected = json::read_text<model::CardDownloadRequest>(kCardJson).value();
    struct Case {
        char const* start;
        std::size_t cards;
    };
    // A run of question marks and slashes, even an empty one, is skipped, and then d= has to
    // follow at once. In ?x=1&d= another parameter comes first, so no card is read.
    for (auto const& [start, count] : std::initializer_list<Case> {
             {"mmscheme-card:?d=", 1},
             {"mmscheme-card:d=", 1},
             {"mmscheme-card:??d=", 1},
             {"mmscheme-card://d=", 1},
             {"mmscheme-card:?////d=", 1},
             {"mmscheme-card:?x=1&d=", 0},
             {"mmscheme-card:?e=", 0},
         }) {
        cards.clear();
        m_logs.clear();
        EXPECT_FALSE(navigates(message(start, kCardJson))) << start << ": every message is cancelled";
        ASSERT_EQ(cards.size(), count) << start;
        if (count == 1) {
            EXPECT_EQ(cards.front(), expected) << start << ": \"+\" stays as it is";
        }
        // This holds for the rows without a card too: a message with no payload in its place is
        // ignored silently, unlike one whose payload cannot be read.
        EXPECT_EQ(warnings(), 0u) << start << "\n"
                                  << m_logs.text();
    }
    // Ordinary addresses have to pass, or the view could not browse at all.
    EXPECT_TRUE(navigates("https://www.nexusmods.com/skyrim/mods/2"));
    EXPECT_TRUE(navigates("about:blank"));
}

TEST_F(ViewHandlers, AnUnreadableCardOrWorkshopPayloadGivesOneWarningWithTheDecodedText)
{
    struct Case {
        std::string page;
        std::string url;
        std::string warning;
    };
    // The columns count characters of the decoded JSON. The card text closes at character 36,
    // where the missing modId is noticed, and the string "5" ends at character 13.
    for (auto const& c : std::initializer_list<Case> {
             {kNexusPage, message("mmscheme-card:?d=", "{not json"), "解析卡片下载请求失败: "},
             {kNexusPage, message("mmscheme-card:?d=", R"({"source":"nexus","domain":"skyrim"})"), "missing field `modId` at line 1 column 36; 原文: {\"source\":\"nexus\",\"domain\":\"skyrim\"}"},
             {"https://steamcommunity.com/sharedfiles/filedetails/?id=5", message("mmscheme-ws:?d=", R"({"itemId":"5"})"), "解析工坊下载请求失败: invalid type: string \"5\", expected i64 at line 1 column 13; 原文: {\"itemId\":\"5\"}"},
         }) {
        m_logs.clear();
        // A workshop message counts only from a Steam community page, so the page is set before
        // each message; from the wrong one the warning would be about the sender.
        m_view.page = c.page;
        EXPECT_FALSE(navigates(c.url));
        ASSERT_EQ(warnings(), 1u) << m_logs.text();
        EXPECT_NE(m_logs.text().find(c.warning), std::string::npos) << m_logs.text();
        EXPECT_EQ(m_logs.text().find(kKey), std::string::npos) << "the key is never logged";
    }
    EXPECT_TRUE(cards.empty());
    EXPECT_TRUE(workshops.empty());

    m_logs.clear();
    m_view.page = "https://steamcommunity.com/sharedfiles/filedetails/?id=5";
    // A null appId is accepted and read as no value, while itemId has to be a number.
    EXPECT_FALSE(navigates(message("mmscheme-ws:?d=", R"({"appId":null,"itemId":5,"name":"灯笼"})")));
    ASSERT_EQ(workshops.size(), 1u);
    EXPECT_EQ(workshops[0], (model::WorkshopDownloadRequest {std::nullopt, 5, "灯笼"}));

    // Metadata and login-state payloads that cannot be read go quietly.
    m_view.page = kNexusPage;
    // Unlike a card or workshop request, these reports are not something the user is waiting for,
    // so neither a warning nor an event follows.
    EXPECT_FALSE(navigates(message("mmscheme-meta:?d=", "{oops")));
    EXPECT_FALSE(navigates(message("mmscheme-auth:?d=", "{oops")));
    EXPECT_EQ(warnings(), 0u) << m_logs.text();
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(m_events.events().empty());
}

TEST_F(ViewHandlers, MetadataAndLoginStateReportsAreReadMemberByMember)
{
    // A member of the wrong type is dropped alone: the number in imageUrl becomes no value and the
    // rest is kept. Texts are trimmed and blank ones removed, but downloadUrl keeps its spaces.
    EXPECT_FALSE(navigates(message("mmscheme-meta:?d=", R"({"downloadUrl":" https://dl.test/a.zip ","name":"   ","description":" Lanterns for every road ","imageUrl":5,"pageUrl":"https://p.test/"})")));
    EXPECT_FALSE(navigates(message("mmscheme-meta:?d=", R"({"name":"N"})")));
    // An array is valid JSON without members, so it gives an empty report instead of being ignored
    // like broken text.
    EXPECT_FALSE(navigates(message("mmscheme-meta:?d=", "[1]")));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], (BrowseDownloadClicked {" https://dl.test/a.zip ", std::nullopt, "Lanterns for every road", std::nullopt, "https://p.test/"}));
    EXPECT_EQ(reports[1], (BrowseDownloadClicked {"", "N", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(reports[2], (BrowseDownloadClicked {}));

    // Only a real boolean counts as the login state, so "yes" becomes null, and so does an empty
    // address.
    EXPECT_FALSE(navigates(message("mmscheme-auth:?d=", R"({"v":"yes","u":""})")));
    EXPECT_FALSE(navigates(message("mmscheme-auth:?d=", R"({"v":true,"u":"  https://www.nexusmods.com/  "})")));
    EXPECT_FALSE(navigates(message("mmscheme-auth:?d=", R"({"v":false,"u":7})")));
    EXPECT_EQ(event_lines(), (Strings {
                                 R"(browse-auth-state {"loggedIn":null,"url":null})",
                                 R"(browse-auth-state {"loggedIn":true,"url":"https://www.nexusmods.com/"})",
                                 R"(browse-auth-state {"loggedIn":false,"url":null})",
                             }));
}

TEST_F(ViewHandlers, AReportCountsOnlyForADownloadOfThisViewThatStillWaits)
{
    std::vector<std::function<void()>> waits;
    // The waits are collected and never fired, so the requested address stays pending until the
    // test claims it.
    m_app.after_download_wait = [&waits](std::function<void()> fire) { waits.push_back(std::move(fire)); };
    m_context.app = m_app;
    // The real actions replace the recorders, so a report is now checked against the pending
    // addresses.
    m_context.actions = browse_view_actions(m_app);

    EXPECT_FALSE(on_browse_download(m_context, m_view, PageRequest {"https://dl.test/a.zip", PageStart::User, std::nullopt, {}}));
    ASSERT_EQ(m_view.scripts.size(), 1u);
    // The script is the view's download script wrapped in a call, with the address as its quoted
    // argument.
    EXPECT_TRUE(m_view.scripts[0].starts_with("(function (downloadUrl) {")) << m_view.scripts[0].substr(0, 60);
    EXPECT_TRUE(m_view.scripts[0].ends_with(")(\"https://dl.test/a.zip\");"));

    // This address was never requested, so the report has to be dropped with one warning.
    EXPECT_FALSE(navigates(message("mmscheme-meta:?d=", R"({"downloadUrl":"https://dl.test/other.zip"})")));
    EXPECT_EQ(warnings(), 1u) << m_logs.text();
    EXPECT_TRUE(m_logs.contains("korvel_lib::browse", "page report dropped"));
    // The refused report must not have made its address pending either.
    EXPECT_FALSE(m_state.claim_pending_download_url("https://dl.test/other.zip"));
    // Claiming succeeds only while the address is waiting, so true proves that the report for the
    // other address did not use it up.
    EXPECT_TRUE(m_state.claim_pending_download_url("https://dl.test/a.zip")) << "the waiting one is left alone";
}

TEST_F(ViewHandlers, MessagesCountOnlyFromTheSitesThatOwnThem)
{
    struct Case {
        char const* scheme;
        char const* page;
        bool accepted;
    };
    // A host belongs to a site when it is the site's name or ends in a dot and that name. The
    // refused rows put the name at the front of a longer host, glue it to other letters, or hide
    // it in the path.
    auto const cases = std::initializer_list<Case> {
        {"card", "https://www.nexusmods.com/skyrim/mods/1", true},
        {"card", "https://nexusmods.com/", true},
        {"card", "https://next.NexusMods.com/profile", true},
        {"card", "https://thunderstore.io/c/valheim/", true},
        {"card", "https://nexusmods.com.evil.test/", false},
        {"card", "https://evilnexusmods.com/", false},
        {"card", "https://steamcommunity.com/", false},
        {"card", "http://127.0.0.1:8080/nexusmods.com/", false},
        {"card", "about:blank", false},
        {"ws", "https://steamcommunity.com/sharedfiles/filedetails/?id=5", true},
        {"ws", "https://www.nexusmods.com/", false},
        {"ws", "https://steamcommunity.com.evil.test/", false},
        {"auth", "https://www.nexusmods.com/", true},
        {"auth", "https://thunderstore.io/", false},
        {"auth", "https://evilnexusmods.com/", false},
        {"nxm", "https://www.nexusmods.com/skyrim/mods/1?tab=files", true},
        {"nxm", "https://nexusmods.com.evil.test/", false},
        {"nxm", "https://thunderstore.io/", false},
    };
    for (auto const& c : cases) {
        cards.clear();
        workshops.clear();
        links.clear();
        m_events.clear();
        m_logs.clear();
        m_view.page = c.page;
        std::string scheme = c.scheme;
        // Each message is well formed and carries the right key, so the page it comes from is the
        // only thing that can get it refused.
        std::string url = scheme == "card" ? message("mmscheme-card:?d=", kCardJson)
            : scheme == "ws"               ? message("mmscheme-ws:?d=", R"({"appId":1,"itemId":5,"name":"x"})")
            : scheme == "auth"             ? message("mmscheme-auth:?d=", R"({"v":true,"u":"x"})")
                                           : std::string("nxm://skyrim/mods/1/files/2?key=k&expires=9");
        EXPECT_FALSE(navigates(url)) << scheme << " " << c.page;
        // The four outlets are added up, so a sum of one also shows that a message did not act
        // twice.
        auto acted = cards.size() + workshops.size() + links.size() + m_events.events().size();
        EXPECT_EQ(acted, c.accepted ? 1u : 0u) << scheme << " " << c.page;
        // A refusal has to leave exactly one warning, and an accepted message none.
        EXPECT_EQ(warnings(), c.accepted ? 0u : 1u) << scheme << " " << c.page << "\n"
                                                    << m_logs.text();
    }
}

TEST_F(ViewHandlers, AnNxmLinkCountsOnlyFromTheUsersOwnClickOnANexusPage)
{
    constexpr char kLink[] = "nxm://skyrim/mods/1/files/2?key=k&expires=9";
    // The view shows a Nexus page throughout, so only who started the link can decide here. A
    // script of the page and a frame are treated alike.
    for (auto start : {PageStart::Page, PageStart::Frame}) {
        m_logs.clear();
        EXPECT_FALSE(navigates(kLink, start));
        opens_window(kLink, start);
        // One warning comes from the navigation and one from the new window, so both ways in apply
        // the rule.
        EXPECT_EQ(warnings(), 2u) << m_logs.text();
        EXPECT_TRUE(m_logs.contains("korvel_lib::browse", "the user's own click did not start it")) << m_logs.text();
    }
    EXPECT_TRUE(links.empty());
    // The same link passes once the user started it, which shows that the refusals above were not
    // about its text.
    EXPECT_FALSE(navigates(kLink, PageStart::User));
    EXPECT_EQ(links, (Strings {kLink}));
}

TEST_F(ViewHandlers, APageCannotOpenALocalFile)
{
    EXPECT_FALSE(navigates("file:///etc/passwd"));
    // The scheme is compared without regard to case, or capitals would be enough to get past the
    // rule.
    EXPECT_FALSE(navigates("FILE:///home/user/.ssh/id_ed25519", PageStart::Page));
    EXPECT_TRUE(m_logs.contains("korvel_lib::browse", "a page cannot open a local file")) << m_logs.text();
    EXPECT_TRUE(navigates("https://www.nexusmods.com/skyrim"));
    EXPECT_TRUE(is_web_address("HTTPS://x.test/") && is_web_address("http://x.test/"));
    // about:blank is no web address here although a navigation to it is allowed, so this test is
    // stricter than the one for page loads.
    for (auto const* other : {"file:///etc/passwd", "about:blank", "javascript:alert(1)", "data:text/html,x", "nxm://a/b", "ftp://x.test/"})
        EXPECT_FALSE(is_web_address(other)) << other;
}

TEST_F(ViewHandlers, AMessageWithoutTheViewsKeyIsDropped)
{
    // The key has to match in full: the rows leave it out, replace it, add a character, remove the
    // first one and leave it empty.
    for (auto const& url : {
             std::string("mmscheme-card:?d=") + net::encode_query_component(kCardJson),
             message("mmscheme-card:?d=", kCardJson, "wrong"),
             message("mmscheme-card:?d=", kCardJson, std::string(kKey) + "0"),
             message("mmscheme-card:?d=", kCardJson, std::string(kKey).substr(1)),
             message("mmscheme-card:?d=", kCardJson, ""),
         }) {
        m_logs.clear();
        EXPECT_FALSE(navigates(url));
        EXPECT_EQ(warnings(), 1u) << url;
        EXPECT_TRUE(m_logs.contains("korvel_lib::browse", "does not carry the view's key")) << m_logs.text();
    }
    EXPECT_TRUE(cards.empty());
}

TEST_F(ViewHandlers, AnIdleFallbackReportsEveryLoadAndRerunsTheScripts)
{
    // No fallback was started, so a login page or any other load is reported and the scripts run
    // again.
    on_browse_page_load(m_context, m_view, "https://www.nexusmods.com/");
    EXPECT_EQ(event_lines(), (Strings {R"(browse-navigated "https://www.nexusmods.com/")"}));
    // The re-run script goes first. The translation call follows with a delay of 400 ms inside the
    // page and checks that its function exists.
    EXPECT_EQ(m_view.scripts, (Strings {m_context.scripts.rerun, "setTimeout(function(){ window.__mmTranslate && window.__mmTranslate(true); }, 400);"}));

    // The handler reads the flag at each load, so turning it off takes effect without building the
    // context again.
    browse_translate_flag().store(false);
    m_view.scripts.clear();
    on_browse_page_load(m_context, m_view, "https://www.nexusmods.com/users/login");
    EXPECT_EQ(m_view.scripts, (Strings {m_context.scripts.rerun})) << "translation off: the load starts none";
    EXPECT_TRUE(m_view.steps.empty());
}

// The steps build on each other: the attempts counted by one load decide what the next one does,
// so the rows cannot be reordered.
TEST_F(ViewHandlers, TheFallbackGoesBackTwiceThenToTheFilesListThenGivesUp)
{
    std::string const file_page = "https://www.nexusmods.com/skyrim/mods/1?tab=files&file_id=2";
    m_state.start_nxm_fallback(file_page);
    struct Step {
        char const* load;
        std::uint8_t attempts;
        char const* back_to; // empty: reported
    };
    // The first two bounces lead back to the exact file page. The third drops file_id and settles
    // for the files list, in case the file page itself causes the bounce.
    for (auto const& [load, attempts, back_to] : std::initializer_list<Step> {
             {"https://www.nexusmods.com/users/login?redirect=1", 1, "https://www.nexusmods.com/skyrim/mods/1?tab=files&file_id=2"},
             {"https://www.nexusmods.com/x?next=/download-history", 2, "https://www.nexusmods.com/skyrim/mods/1?tab=files&file_id=2"},
             {"https://users.nexusmods.com/users/myaccount", 3, "https://www.nexusmods.com/skyrim/mods/1?tab=files"},
         }) {
        m_view.navigations.clear();
        on_browse_page_load(m_context, m_view, load);
        EXPECT_TRUE(m_events.events().empty()) << load << ": a bounced page is not reported";
        EXPECT_TRUE(m_view.scripts.empty()) << load;
        // The attempt is counted when the load arrives, before the view has gone anywhere.
        EXPECT_EQ(m_state.nxm_fallback(), (NxmFallbackState {file_page, attempts})) << load;
        // One delay of 600 ms is expected per bounce; the list is cleared at the end of the round
        // so the next comparison sees only its own.
        ASSERT_EQ(m_view.delays, (std::vector<std::chrono::milliseconds> {std::chrono::milliseconds(600)})) << load;
        EXPECT_TRUE(m_view.navigations.empty()) << load << ": the view goes back only after the wait";
        m_view.run_later_steps();
        m_view.delays.clear();
        EXPECT_EQ(m_view.navigations, (Strings {back_to})) << load;
    }
    EXPECT_TRUE(m_logs.contains("korvel_lib::browse", "[NeedNxm] downgrade to files list: https://www.nexusmods.com/skyrim/mods/1?tab=files"));
    EXPECT_TRUE(m_logs.contains("korvel_lib::browse", "[NeedNxm] force navigate back: https://www.nexusmods.com/skyrim/mods/1?tab=files"));

    // The fourth bounce finds three attempts used up. The return address is cleared, the give-up
    // event comes before the ordinary report, and nothing more is scheduled.
    on_browse_page_load(m_context, m_view, "https://www.nexusmods.com/users/login");
    EXPECT_EQ(m_state.nxm_fallback().return_url, std::nullopt);
    EXPECT_TRUE(m_view.steps.empty());
    EXPECT_EQ(event_lines(), (Strings {R"(browse-neednxm-giveup "https://www.nexusmods.com/users/login")", R"(browse-navigated "https://www.nexusmods.com/users/login")"}));
    ASSERT_GE(m_view.scripts.size(), 2u);
    // The page's own marks of a pending download are removed before the scripts run again, so the
    // re-run does not find them.
    EXPECT_EQ(m_view.scripts[0], "try{localStorage.removeItem('__mm_pending_nmm');localStorage.removeItem('__mm_nxm_fail_count');}catch(e){}");
    EXPECT_EQ(m_view.scripts[1], m_context.scripts.rerun);

    m_events.clear();
    // Without a return address the same login page is an ordinary load, so giving up is announced
    // once.
    on_browse_page_load(m_context, m_view, "https://www.nexusmods.com/users/login");
    EXPECT_EQ(event_lines(), (Strings {R"(browse-navigated "https://www.nexusmods.com/users/login")"})) << "idle again";
}

TEST_F(ViewHandlers, TheFilesTabEndsTheFallbackAndTheAttemptsStay)
{
    m_state.start_nxm_fallback("https://www.nexusmods.com/skyrim/mods/1?tab=files&file_id=2");
    on_browse_page_load(m_context, m_view, "https://www.nexusmods.com/users/login");
    on_browse_page_load(m_context, m_view, "https://www.nexusmods.com/skyrim/mods/1?tab=files");
    // Reaching the files tab clears the return address but leaves the count at 1, as the fallback
    // is considered over by the address alone.
    EXPECT_EQ(m_state.nxm_fallback(), (NxmFallbackState {std::nullopt, 1}));
    EXPECT_EQ(event_lines(), (Strings {R"(browse-navigated "https://www.nexusmods.com/skyrim/mods/1?tab=files")"}));
    // The login page is no longer bounced, because there is nowhere to go back to.
    on_browse_page_load(m_context, m_view, "https://www.nexusmods.com/users/login");
    EXPECT_EQ(m_view.steps.size(), 1u) << "only the first bounce was sent back";

    // A return address that is no address: the downgrade step counts, schedules nothing.
    m_view.run_later_steps();
    m_view.navigations.clear();
    m_events.clear();
    // Starting again sets the count back to zero: it stood at 1, and three loads bring it to 3.
    m_state.start_nxm_fallback("no address");
    for (int i = 0; i < 3; ++i)
        on_browse_page_load(m_context, m_view, "https://www.nexusmods.com/users/login");
    EXPECT_EQ(m_state.nxm_fallback(), (NxmFallbackState {"no address", 3}));
    // The first two bounces are held back as usual. The third cannot build a files list from this
    // text, so that load is reported instead of being swallowed.
    EXPECT_EQ(event_lines(), (Strings {R"(browse-navigated "https://www.nexusmods.com/users/login")"}));
    m_view.run_later_steps();
    EXPECT_TRUE(m_view.navigations.empty()) << "a target that does not parse is not loaded";
}

TEST(WithoutFileId, RemovesEveryFileIdAndWritesTheRestBackFormEncoded)
{
    struct Case {
        char const* url;
        std::optional<std::string> files;
    };
    // The query is taken apart and written again, so c%20d comes back as c+d. The fragment stays,
    // a question mark with nothing behind it goes, and text that is no address gives no value.
    for (auto const& [url, files] : std::initializer_list<Case> {
             {"https://www.nexusmods.com/skyrim/mods/1?tab=files&file_id=2", "https://www.nexusmods.com/skyrim/mods/1?tab=files"},
             {"https://x.test/a?file_id=1&b=c%20d&file_id=3#top", "https://x.test/a?b=c+d#top"},
             {"https://x.test/a?file_id=1", "https://x.test/a"},
             {"https://x.test/a", "https://x.test/a"},
             {"not an address", std::nullopt},
         })
        EXPECT_EQ(without_file_id(url), files) << url;
}

TEST_F(ViewHandlers, NewWindowsOpenInTheViewOrAreRefused)
{
    opens_window("https://mods.test/a?b=\"c\"");
    // The bytes are U+2028, a line separator that older script engines treat as a line end inside
    // a string, so it has to be written as an escape.
    opens_window("http://mods.test/\xE2\x80\xA8");
    EXPECT_EQ(m_view.scripts, (Strings {R"(window.location.href = "https://mods.test/a?b=\"c\"";)", R"(window.location.href = "http://mods.test/\u2028";)"}));

    m_view.scripts.clear();
    // Only web addresses may become a new page; the rest is refused with a warning instead of
    // being handed to the system.
    for (auto const* refused : {"mailto:someone@example.test", "file:///etc/passwd", "javascript:alert(1)", "steam://run/1"}) {
        m_logs.clear();
        opens_window(refused);
        EXPECT_EQ(warnings(), 1u) << refused;
        EXPECT_TRUE(m_logs.contains("korvel_lib::browse", "new window refused")) << refused;
    }
    EXPECT_TRUE(m_view.scripts.empty());
    EXPECT_TRUE(m_view.navigations.empty());

    // An nxm link in a new window takes the same path as a navigation, so it reaches the link
    // action and no script is run for it.
    opens_window("nxm://skyrim/mods/1/files/2?key=k&expires=9");
    EXPECT_EQ(links, (Strings {"nxm://skyrim/mods/1/files/2?key=k&expires=9"}));
    m_view.page = "https://evilnexusmods.com/";
    // The page's host only ends in the same letters as the Nexus site, so the link is ignored and
    // the count stays at one.
    opens_window("nxm://skyrim/mods/1/files/3?key=k&expires=9");
    EXPECT_EQ(links.size(), 1u);
}

TEST(BrowseSites, TheSitesComeFromTheEndpointsRecord)
{
    EXPECT_EQ(browse_sites(net::Endpoints {}), (BrowseSites {"nexusmods.com", "thunderstore.io", "steamcommunity.com", "https://www.nexusmods.com", "https://thunderstore.io", "https://translate.google.com"}));
    net::Endpoints mocks;
    mocks.nexusWeb = "http://127.0.0.1:8080/";
    mocks.thunderstore = "http://WWW.Store.test:81";
    mocks.steamCommunity = "http://community.test";
    mocks.googleTranslate = "http://127.0.0.1:9090/";
    EXPECT_EQ(browse_sites(mocks), (BrowseSites {"127.0.0.1", "store.test", "community.test", "http://127.0.0.1:8080", "http://WWW.Store.test:81", "http://127.0.0.1:9090"}));

    EXPECT_TRUE(host_is_on_site("www.nexusmods.com", "nexusmods.com"));
    EXPECT_TRUE(host_is_on_site("NexusMods.com", "nexusmods.com"));
    EXPECT_FALSE(host_is_on_site("nexusmods.com.evil.test", "nexusmods.com"));
    EXPECT_FALSE(host_is_on_site("evilnexusmods.com", "nexusmods.com"));
    // An empty host or site matches nothing. A plain check of the ending would accept any host for
    // an empty site.
    EXPECT_FALSE(host_is_on_site("", "nexusmods.com"));
    EXPECT_FALSE(host_is_on_site("nexusmods.com", ""));
}

TEST(PageScripts, EachScriptCarriesTheViewsSettingsAndParses)
{
    BrowseSites sites = browse_sites(net::Endpoints {});
    // The two separators are put into a base address to show that the settings are escaped before
    // they become script text.
    sites.nexus_base = "https://www.nexusmods.com/\xE2\x80\xA8\xE2\x80\xA9";
    auto scripts = browse_page_scripts(sites, kKey);
    ASSERT_EQ(scripts.document_start.size(), 5u);
    // The settings are compared as one exact line, so a renamed member or a changed order fails
    // here before a page script misses it.
    auto const config = std::string(R"(var MM_CONFIG = {"key":")") + kKey
        + R"(","sites":{"nexus":"nexusmods.com","thunderstore":"thunderstore.io","steamCommunity":"steamcommunity.com"},"bases":{"nexus":"https://www.nexusmods.com/\u2028\u2029","thunderstore":"https://thunderstore.io","translate":"https://translate.google.com"}};)";
    for (auto const& script : scripts.document_start)
        EXPECT_NE(script.find(config), std::string::npos) << script.substr(0, 400);
    // The position in the list matters, as these are the scripts in the order in which the view
    // gets them; each is recognised by the global name it sets or checks.
    EXPECT_NE(scripts.document_start[0].find("window.__mmTranslateBootstrap"), std::string::npos);
    EXPECT_NE(scripts.document_start[1].find("window.__mmNotFoundGuard"), std::string::npos);
    EXPECT_NE(scripts.document_start[2].find("window.__mmCardBtns"), std::string::npos);
    EXPECT_NE(scripts.document_start[3].find("window.__mmWsBtns"), std::string::npos);
    EXPECT_NE(scripts.document_start[4].find("window.__mmAuth"), std::string::npos);
    EXPECT_TRUE(scripts.download_page.starts_with("function (downloadUrl) {"));
    // The re-run script: the card buttons, the Workshop buttons and the beacon again, then the runner.
    auto card = scripts.rerun.find("if (window.__mmCardBtns) return;");
    auto workshop = scripts.rerun.find("if (window.__mmWsBtns) return;");
    auto beacon = scripts.rerun.find("if (window.__mmAuth) return;");
    auto runner = scripts.rerun.find("call('__mmCardResweep');");
    // A search without a hit gives npos, the largest value. A missing middle piece breaks the
    // chain by itself, but a missing runner would pass as the last one, so it is checked
    // separately.
    EXPECT_TRUE(card != std::string::npos && card < workshop && workshop < beacon && beacon < runner && runner != std::string::npos)
        << card << " " << workshop << " " << beacon << " " << runner;
    // The literal is split after the escape because the letter b is a hex digit and would be read
    // as part of it.
    EXPECT_EQ(script_literal("a\xE2\x80\xA8"
                             "b\"\xE2\x80\xA9"),
        R"("a\u2028b\"\u2029")");

    // Every script is one the page's engine can read.
    std::filesystem::path node;
    // When both directories have the program, the later one, /usr/local/bin, is used.
    for (auto const* dir : {"/usr/bin", "/usr/local/bin"})
        if (std::filesystem::exists(std::filesystem::path(dir) / "node"))
            node = std::filesystem::path(dir) / "node";
    // The skip comes after the text checks, so those still count on a machine without node.
    if (node.empty())
        GTEST_SKIP() << "node is not installed";
    test::TempTree tree;
    auto texts = scripts.document_start;
    // The download script is a function without a name, which is not a statement by itself; it is
    // checked inside the kind of call the view makes.
    texts.push_back("(" + scripts.download_page + ")(\"https://dl.test/a.zip\");");
    texts.push_back(scripts.rerun);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto file = tree.write("script" + std::to_string(i) + ".js", texts[i]);
        platform::ProcessRequest check;
        check.program = node.string();
        // --check reads the script without running it, so browser globals such as window need not
        // exist.
        check.args = {"--check", file.string()};
        auto ended = platform::run_process(check);
        // A program that cannot be started ends the test, while a script that does not parse is
        // reported and the loop goes on to the others.
        ASSERT_TRUE(ended) << ended.error();
        EXPECT_EQ(ended->exit_code, 0) << "script " << i << ": " << ended->stderr_bytes;
    }
}

}
}
