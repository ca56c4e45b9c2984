// Speed of the catalogue views over a directory of 100,000 elements
// (regions, organisations, departments and users with aliases and e-mails)
// loaded from a fresh catalogue database, on Qt's offscreen platform:
//   - words typed letter by letter into a picker edit (Cyrillic, Latin and
//     typed in the wrong keyboard layout): each keystroke from the key to
//     the filled suggestion list;
//   - the catalogue search panel's search of a word;
//   - the directory's tree of the whole catalogue built into a real tree.
// Each figure is printed with its p50 and p99 beside its goal.
//
//   catalogue_views_bench [--elements N] [--repeat R]

#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SDK/ADOSimpleBridge.h"
#include "bench/bench_args.h"
#include "bench/bench_stats.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/views/CatControls.h"
#include "catalogue/views/CatSearch.h"
#include "platform/core/cp1251.h"

namespace {

constexpr double kKeystrokeGoalMs = 50;   // p99
// This goal and the next are held against the median. At the default three repeats the tree has 3
// samples, where the nearest-rank p99 is simply the slowest one and p50 the middle one.
constexpr double kSearchGoalMs = 1000;
constexpr double kTreeGoalMs = 1000;

struct Options {
    // All four kinds together. WriteDirectory takes a fixed 6,010 of them for regions,
    // organisations and departments, so the option's lower limit of 7000 still leaves 990 users.
    int elements = 100000;
    int repeat = 3;
};

using clock_type = std::chrono::steady_clock;

// Runs parallel to kLatin: WriteDirectory works out one index from this array's size and uses it
// in both, so a surname added here needs its Latin form at the same place there.
const char* const kSurnames[] = {"Иванов", "Петров", "Сидоров", "Кузнецов", "Смирнов", "Попов", "Васильев",
                                 "Соколов", "Михайлов", "Новиков", "Фёдоров", "Морозов", "Волков", "Алексеев",
                                 "Лебедев", "Семёнов", "Егоров", "Павлов", "Козлов", "Степанов"};
const char* const kLatin[] = {"ivanov", "petrov", "sidorov", "kuznetsov", "smirnov", "popov", "vasiliev",
                              "sokolov", "mikhailov", "novikov", "fedorov", "morozov", "volkov", "alekseev",
                              "lebedev", "semenov", "egorov", "pavlov", "kozlov", "stepanov"};
const char* const kFirst[] = {"Иван", "Пётр", "Анна", "Олег", "Мария", "Сергей", "Елена", "Дмитрий"};

// The verdict is only printed: a figure over its goal does not change the exit status.
void Line(const char* what, bench::Latencies& l, double goal, bool p99Goal)
{
    const double p50 = l.Percentile(50), p99 = l.Percentile(99);
    const double judged = p99Goal ? p99 : p50;
    printf("catalogue_views %s samples=%zu p50=%.2fms p99=%.2fms goal=%s%.0fms %s\n", what, l.Count(), p50, p99,
           p99Goal ? "p99<" : "p50<", goal, judged <= goal ? "ok" : "over");
    // Flushed line by line, so figures already measured are not lost in a pipe's buffer if a later
    // step crashes.
    fflush(stdout);
}

// Writes the directory as the catalogue receiver leaves it.
void WriteDirectory(TADOSimpleBridge* db, int elements)
{
    const int regions = 10, orgs = 1000, departments = 5000;
    // With the default 100,000 elements this gives 93,990 users.
    const int users = elements - regions - orgs - departments;
    db->BeginUpdate();
    auto element = [&](int cat, int id, const std::string& name, const std::string& content) {
        db->ExecSQL("INSERT INTO ELEMENTS (EL_CAT_ID, EL_ID, EL_NAME, EL_DATE, EL_CONTENT, EL_STATE) VALUES (?, ?, ?, 0, ?, 0)",
                    {localdb::TDbValue(cat), localdb::TDbValue(id), localdb::TDbValue(name), localdb::TDbValue(content)});
    };
    // The parent goes first and the child second. The loops below rely on this order to hang
    // organisations under regions, departments under organisations and users under departments.
    auto link = [&](int cat1, int el1, int cat2, int el2) {
        db->ExecSQL("INSERT INTO LINKS (LINK_CAT_ID_1, LINK_EL_ID_1, LINK_CAT_ID_2, LINK_EL_ID_2, LINK_TAG) VALUES (?, ?, ?, ?, 1)",
                    {localdb::TDbValue(cat1), localdb::TDbValue(el1), localdb::TDbValue(cat2), localdb::TDbValue(el2)});
    };
    for (int r = 1; r <= regions; ++r)
        element(kCatRegions, r, W("Регион ") + std::to_string(r), "");
    for (int o = 1; o <= orgs; ++o) {
        element(kCatOrgs, o, W("Банк ") + std::to_string(o), "");
        // Ids start at 1, so the remainder is shifted by one: organisation 9 goes to region 10 and
        // organisation 10 to region 1. Each region gets 100 organisations, and by the same rule
        // each organisation gets 5 departments.
        link(kCatRegions, 1 + o % regions, kCatOrgs, o);
    }
    for (int d = 1; d <= departments; ++d) {
        element(kCatSections, d, W("Отдел ") + std::to_string(d), "");
        link(kCatOrgs, 1 + d % orgs, kCatSections, d);
    }
    for (int u = 1; u <= users; ++u) {
        const size_t s = size_t(u) % std::size(kSurnames);
        // The divisor 20 equals the count of surnames, so a surname with its number belongs to one
        // user only. User 247 has s = 7, number 12 and first name index 35 % 8 = 3: "Соколов12
        // Олег" with the alias "sokolov247".
        const std::string name = W(kSurnames[s]) + std::to_string(u / 20) + " " + W(kFirst[size_t(u / 7) % std::size(kFirst)]);
        const std::string alias = kLatin[s] + std::to_string(u);
        element(kCatUsers, u + 100000, name,
                "<name>" + name + "</name><alias>" + alias + "</alias><user_email>" + alias +
                    "@bank.ru</user_email>");
        // The user's id carries the same offset of 100000 as in its ELEMENTS row; the two must
        // change together.
        link(kCatSections, 1 + u % departments, kCatUsers, u + 100000);
    }
    db->EndUpdate();
}

// One character typed into the edit as a keyboard sends it.
void TypeChar(QWidget* w, QChar ch)
{
    // The key code is 0 and the character travels as the event's text, so Cyrillic needs no key
    // mapping. sendEvent handles the event before it returns, which lets the caller time a
    // keystroke around this call, and leaves the event on this stack.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(w, &release);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    const int rc = bench::parse_int_options(argc, argv, "catalogue_views_bench",
                                            "catalogue_views_bench [--elements N] [--repeat R]",
                                            {{"--elements", 7000, 10000000, &o.elements},
                                             {"--repeat", 1, 1000, &o.repeat}});
    // A result of 0 or more is the exit status to leave with; a negative one means the options
    // were taken and the run goes on.
    if (rc >= 0)
        return rc;
    // Qt picks its platform when QApplication is constructed, so this has to come first. A
    // platform already set by the caller is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    Application->Initialize();
    Application->SetShowExceptionDialogs(false);

    // mkdtemp writes the real name over the X's, so this must be a writable array. dir points into
    // it and is used until the folder is removed at the end.
    char tmpl[] = "/tmp/kyv-catviews-bench-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) {
        perror("mkdtemp");
        return 1;
    }
    const std::string folder = std::string(dir) + "/";
    // The catalogue's creation script from the source tree.
    SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql");
    // Becomes 1 only when a built tree does not hold the expected count of nodes.
    int status = 0;
    {
        TBaseCatalogClient model(nullptr);
        model.SetDataFolder(folder);
        if (!model.Bridge()->Connect()) {
            fprintf(stderr, "catalogue_views_bench: cannot open the catalogue: %s\n", model.Bridge()->LastError().c_str());
            return 1;
        }
        WriteDirectory(model.Bridge(), o.elements);
        // The time printed below covers both filling the cache and collecting the visible
        // elements.
        const auto t0 = clock_type::now();
        model.LoadCache({kCatRegions, kCatOrgs, kCatSections}, {kCatOrgs, kCatSections, kCatUsers},
                        {kCatRegions, kCatOrgs, kCatSections, kCatUsers});
        // Also the yardstick for the tree figure: each built tree must hold as many nodes as this
        // has elements.
        TElements all;
        model.CollectVisibleElements(all, {kCatRegions, kCatOrgs, kCatSections, kCatUsers});
        printf("catalogue_views elements=%zu load_cache_ms=%.0f\n", all.size(), bench::ms_of(clock_type::now() - t0));

        TBaseCatContainer container;
        container.SetCatalogClient(&model);
        auto* form = NewForm<TForm>();
        form->SetBounds(0, 0, 640, 520);
        auto* edit = new TCatEdit(form);
        edit->SetParent(form);
        edit->SetBounds(10, 10, 300, 22);
        const TCatalogIDs everything{cidUsers, cidSections, cidOrgs, cidRegions};
        edit->SetCatalogs(everything);
        edit->SetActiveCatalogs(everything);
        edit->SetCatalogContainer(&container);
        edit->Reload();
        form->Show();
        // Work queued by Reload and Show is done here, so that the first keystroke is not charged
        // for it.
        QApplication::processEvents();
        form->Widget()->activateWindow();
        edit->Edit()->SetFocus();
        QApplication::processEvents();

        // Keystrokes: Cyrillic names, Latin aliases and e-mails, and words
        // typed in the wrong layout ("bdfyjd" is "иванов").
        const char* words[] = {"Иванов12", "кузнецов", "Смирнов4 Ол", "petrov77", "sokolov@", "bank.ru",
                               "bdfyjd", "gtnhjd3", "Егоров", "mikhailov1234"};
        // One round types 82 characters. Three rounds give 246 samples, whose p99 is rank 244, the
        // third slowest.
        bench::Latencies keys;
        int notShown = 0;
        for (int r = 0; r < o.repeat; ++r) {
            for (const char* word : words) {
                // Each word starts from an empty edit, and the clearing with its events stays
                // outside the timed stretch.
                edit->Edit()->SetText("");
                QApplication::processEvents();
                // Walks characters, not bytes: a Cyrillic letter takes two bytes in UTF-8 but is
                // one QChar and one keystroke.
                for (QChar ch : QString::fromUtf8(word)) {
                    const auto k0 = clock_type::now();
                    TypeChar(edit->Edit()->Widget(), ch);
                    // The list is filled inside the key's handling; its
                    // rows are there now.
                    if (!edit->Edit()->IsDroppedDown())
                        edit->Edit()->DropDown();
                    // The sample includes opening the list when the key itself did not open it.
                    keys.Add(clock_type::now() - k0);
                    // Counts keystrokes that found suggestions while the list stayed closed even
                    // after DropDown. They lead to a warning, not to a failed run.
                    if (!edit->Edit()->IsDroppedDown() && !edit->SuggestionElements().empty())
                        ++notShown;
                }
                QApplication::processEvents();
            }
        }
        if (notShown)
            fprintf(stderr, "catalogue_views_bench: %d keystrokes left their suggestions unshown\n", notShown);
        Line("catedit_keystroke_to_suggestions", keys, kKeystrokeGoalMs, true);

        // The search panel's search of the local database.
        bench::Latencies search;
        TCatSearchPanel* panel = new TCatSearchPanel(edit);
        panel->Build();
        for (int r = 0; r < o.repeat; ++r) {
            for (const char* word : {"Иванов1", "petrov7", "bank", "Отдел 12", "gtnhjd"}) {
                // With the change handler removed, setting the text cannot start a search through
                // it, so the timed Search call does the work.
                panel->SearchEdit()->OnChange = nullptr;
                panel->SearchEdit()->SetText(W(word));
                const auto s0 = clock_type::now();
                panel->Search();
                // Inside the timed stretch, so that work the search leaves in the event queue
                // counts too.
                QApplication::processEvents();
                search.Add(clock_type::now() - s0);
            }
        }
        // The count is that of the last word searched, "gtnhjd", which is "петров" typed in the
        // wrong layout.
        printf("catalogue_views search_panel_last_results=%zu\n", panel->Results().size());
        delete panel;
        Line("search_panel_search", search, kSearchGoalMs, false);

        // The directory's tree of the whole catalogue.
        bench::Latencies tree;
        for (int r = 0; r < o.repeat; ++r) {
            // A new view each round, so that no round gains from nodes an earlier one built.
            auto* view = new TCatTree(form);
            view->SetParent(form);
            view->SetBounds(10, 40, 600, 460);
            view->SetCatalogs(everything);
            view->SetActiveCatalogs(everything);
            view->SetCatalogContainer(&container);
            QApplication::processEvents();
            const auto t1 = clock_type::now();
            view->Reload();
            QApplication::processEvents();
            tree.Add(clock_type::now() - t1);
            // A tree with elements missing would look fast for the wrong reason, so the count is
            // checked after the clock has stopped.
            if (view->Tree()->TotalCount() != all.size()) {
                fprintf(stderr, "catalogue_views_bench: the tree holds %u nodes of %zu elements\n",
                        view->Tree()->TotalCount(), all.size());
                status = 1;
            }
            delete view;
            QApplication::processEvents();
        }
        Line("directory_tree_build", tree, kTreeGoalMs, false);
        // The form's controls were given a pointer to container, so they go before container and
        // model leave the scope.
        form->Free();
        QApplication::processEvents();
        model.Bridge()->Disconnect();
    }
    std::error_code ec;
    // The error_code form does not throw, so a failed clean-up leaves the exit status as it is.
    // The folder goes only after the block above has closed the database in it.
    std::filesystem::remove_all(dir, ec);
    return status;
}
