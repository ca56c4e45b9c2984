// Speed and memory of the virtual tree with 100,000 nodes, as 1,000 groups
// of 100 and as a flat list, on Qt's offscreen platform: building the nodes
// (with their texts), sorting through the compare callback, expanding
// everything, a type-ahead search that finds nothing, repainting one
// 800 x 600 screen of 4 columns after a scroll, and the bytes each node
// costs beyond its data; then an edit's suggestion list refilled with
// 10,000 rows while shown; then a strip of 500 tabs laid out. Each figure
// is printed beside its goal.
//
//   vtree_bench [--nodes N] [--repeat R]

#include <malloc.h>

#include <QApplication>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_stats.h"
#include "controls/DDEdit.h"
#include "controls/WTTabs.h"
#include "platform/vtree/VTQt.h"

namespace {

// Upper limits, in milliseconds except for the bytes per node; a result equal to its limit still
// counts as ok.
constexpr double kBuildGoalMs = 50;
constexpr double kSortGoalMs = 150;
constexpr double kExpandGoalMs = 100;
constexpr double kSearchGoalMs = 50;
constexpr double kRepaintGoalMs = 8;
constexpr double kBytesPerNodeGoal = 160;
constexpr double kSuggestRefillGoalMs = 16;
constexpr int kSuggestRows = 10000;
constexpr double kTabLayoutGoalMs = 16;
constexpr int kStripTabs = 500;

// The texts of one node, one per column. Nodes keep a pointer to their Item, so the vector holding
// them must not grow while a tree uses it.
struct Item {
    std::string Text[4];
};

struct Options {
    int nodes = 100000;
    int repeat = 5;
};

// Texts and compare through the callbacks, as the client's trees do.
struct Handlers {
    std::vector<Item>* items;
    // A negative column, meaning none in particular, is served the first column's text. For other
    // text types or a node without data, s is left as it came.
    void GetText(TBaseVirtualTree*, PVirtualNode n, TColumnIndex c, TVTTextType t, std::string& s)
    {
        if (t == ttNormal && n->Data)
            s = static_cast<Item*>(n->Data)->Text[std::max(0, c)];
    }
    // Compares bytes, not numbers, so "Node 10" sorts before "Node 9".
    void Compare(TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex c, int& r)
    {
        r = static_cast<Item*>(a->Data)->Text[std::max(0, c)].compare(static_cast<Item*>(b->Data)->Text[std::max(0, c)]);
    }
};

// Bytes now handed out by glibc's malloc, both from its arenas and as separately mapped blocks, so
// large allocations are counted too. The figure covers the whole process; only the difference
// between two calls says something about the tree.
size_t HeapInUse()
{
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

void Line(const char* shape, const char* what, double value, double goal, const char* unit)
{
    printf("vtree shape=%s %s=%.2f%s goal=%.0f%s %s\n", shape, what, value, unit, goal, unit,
           value <= goal ? "ok" : "over");
}

// One run over one shape: groups == 0 builds a flat list.
void Run(const Options& o, int groups)
{
    const char* shape = groups ? "groups" : "flat";
    // 100000 nodes in 1000 groups give 100 leaves each, 101000 items with the group nodes. A
    // remainder is dropped: 100500 still gives 100 per group.
    const int perGroup = groups ? o.nodes / groups : 0;
    const int leaves = groups ? groups * perGroup : o.nodes;
    std::vector<Item> items(size_t(leaves + groups));
    // The constant start value gives each run the same texts, so timings compare like with like.
    // The unsigned arithmetic wraps by definition, and the resulting order is scattered, which
    // gives the sort real work.
    uint32_t seed = 12345;
    for (size_t i = 0; i < items.size(); ++i) {
        seed = seed * 1103515245 + 12345;
        items[i].Text[0] = "Node " + std::to_string(seed % 1000000);
        items[i].Text[1] = "kind " + std::to_string(i % 17);
        items[i].Text[2] = std::to_string(i);
        items[i].Text[3] = "note";
    }
    Handlers h{&items};
    bench::Latencies build, sort, expand, search, repaint;
    double bytesPerNode = 0;
    for (int r = 0; r < o.repeat; ++r) {
        // Each repeat starts with a new form and tree, so nothing built, sorted or expanded
        // earlier shortens the next measurement.
        auto* form = NewForm<TForm>();
        form->SetBounds(0, 0, 820, 640);
        auto* tree = new TVirtualStringTree(form);
        tree->SetParent(form);
        tree->SetBounds(0, 0, 800, 600);
        for (int c = 0; c < 4; ++c)
            tree->Header()->Columns()->Add()->SetWidth(190);
        tree->Header()->SetOptions(tree->Header()->Options() << hoVisible);
        tree->OnGetText = TVTGetTextEvent(&h, &Handlers::GetText);
        tree->OnCompareNodes = TVTCompareEvent(&h, &Handlers::Compare);
        tree->SetIncrementalSearch(isAll);
        form->Show();
        // Showing the window is finished before the heap and clock readings start, so its cost is
        // not charged to the nodes.
        QApplication::processEvents();

        size_t heap0 = HeapInUse();
        auto t0 = std::chrono::steady_clock::now();
        // The batch holds back updates until EndUpdate. Events are processed before the clock is
        // read, so work the tree has put off until then is counted as well.
        tree->BeginUpdate();
        if (groups) {
            size_t k = 0;
            for (int g = 0; g < groups; ++g) {
                // A group takes the next item and its leaves the ones after it, so k runs once
                // through the whole vector.
                PVirtualNode p = tree->AddChild(nullptr, &items[k++]);
                for (int i = 0; i < perGroup; ++i)
                    tree->AddChild(p, &items[k++]);
            }
        } else {
            for (int i = 0; i < leaves; ++i)
                tree->AddChild(nullptr, &items[size_t(i)]);
        }
        tree->EndUpdate();
        QApplication::processEvents();
        build.Add(std::chrono::steady_clock::now() - t0);

        t0 = std::chrono::steady_clock::now();
        // Sorts by column 0 through Handlers::Compare, while the groups have not yet been
        // expanded.
        tree->SortTree(0, sdAscending);
        QApplication::processEvents();
        sort.Add(std::chrono::steady_clock::now() - t0);

        // A flat list has nothing to expand; its expand figures stay empty and are not printed.
        if (groups) {
            t0 = std::chrono::steady_clock::now();
            tree->FullExpand();
            QApplication::processEvents();
            expand.Add(std::chrono::steady_clock::now() - t0);
        }
        // Heap growth since before the build, so it includes what sorting and expanding left
        // behind. The item texts were allocated before heap0 and stay out of it. Each repeat
        // overwrites the value, so the last one is printed, not a median.
        bytesPerNode = double(HeapInUse() - heap0) / double(tree->TotalCount());

        tree->SetFocusedNode(tree->GetFirst());
        t0 = std::chrono::steady_clock::now();
        // No item text starts this way, so the search cannot end early on a hit. Should one occur,
        // it is reported on the error stream, apart from the figures.
        PVirtualNode found = tree->FindIncremental("no such text", tree->GetFirst());
        search.Add(std::chrono::steady_clock::now() - t0);
        if (found)
            fprintf(stderr, "vtree_bench: the search found a node\n");

        QScrollBar* sb = tree->View()->verticalScrollBar();
        QWidget* vp = tree->View()->viewport();
        for (int i = 0; i < 40; ++i) {
            // Jumps 7919 rows per step and wraps at the end of the range, so successive screens
            // show different rows: with rows 18 high, the second step asks for 142542. The lower
            // bound of 1 avoids a division by zero when there is nothing to scroll.
            sb->setValue((i * 7919 * tree->DefaultNodeHeight()) % std::max(1, sb->maximum()));
            // Handles what the scroll itself triggered before the clock starts, so the figure
            // covers just the forced repaint, which Qt carries out before repaint() returns.
            QApplication::processEvents();
            t0 = std::chrono::steady_clock::now();
            vp->repaint();
            repaint.Add(std::chrono::steady_clock::now() - t0);
        }
        // The form owns the tree, and both must be gone before the next heap reading and before
        // items and h go out of scope.
        form->Free();
        QApplication::processEvents();
    }
    printf("vtree shape=%s nodes=%d repeat=%d\n", shape, leaves + groups, o.repeat);
    Line(shape, "build_ms_median", build.Percentile(50), kBuildGoalMs, "ms");
    Line(shape, "sort_ms_median", sort.Percentile(50), kSortGoalMs, "ms");
    if (groups)
        Line(shape, "expand_all_ms_median", expand.Percentile(50), kExpandGoalMs, "ms");
    Line(shape, "search_miss_ms_median", search.Percentile(50), kSearchGoalMs, "ms");
    Line(shape, "repaint_800x600_ms_median", repaint.Percentile(50), kRepaintGoalMs, "ms");
    Line(shape, "bytes_per_node", bytesPerNode, kBytesPerNodeGoal, "B");
}

// The suggestion list of an edit refilled while it is shown, as typing
// does with every character: 10,000 rows asked from the handler and put in.
struct SuggestSource {
    std::vector<std::string> rows;
    // Copies the whole list on each request; that copy is part of the refill time.
    void Items(TObject*, std::vector<std::string>& out) { out = rows; }
};

void RunSuggestRefill(const Options& o)
{
    SuggestSource src;
    for (int i = 0; i < kSuggestRows; ++i)
        src.rows.push_back("\xc8\xe2\xe0\xed\xee\xe2 " + std::to_string(i));  // Иванов N
    TForm* form = NewForm<TForm>(nullptr);
    form->SetBounds(100, 100, 300, 120);
    auto* edit = new TDDEdit(form);
    edit->SetParent(form);
    edit->SetBounds(10, 10, 200, 21);
    edit->OnGetItems = TGetItemsEvent(&src, &SuggestSource::Items);
    form->Show();
    // The first call opens the list and is not timed, so the loop measures refills only.
    edit->DropDown();
    bench::Latencies refill;
    for (int r = 0; r < o.repeat; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        edit->DropDown();  // shown: the rows are replaced
        QCoreApplication::processEvents();
        refill.Add(std::chrono::steady_clock::now() - t0);
    }
    const double ms = refill.Percentile(50);
    // Prints the rows the list really holds, 0 if there is no list, so an incomplete refill shows
    // beside its time.
    printf("suggest rows=%d refill_ms_median=%.2fms goal=%.0fms %s\n",
           edit->List() ? edit->List()->Count() : 0, ms, kSuggestRefillGoalMs,
           ms <= kSuggestRefillGoalMs ? "ok" : "over");
    form->Free();
}

// Laying out a strip of 500 tabs with every tab measured anew: one
// scrolled row with the last tab selected, and justified rows.
void RunTabStripLayout(const Options& o)
{
    TForm* form = NewForm<TForm>(nullptr);
    form->SetBounds(100, 100, 800, 400);
    auto* strip = new TWTCustomTabs(form);
    strip->SetParent(form);
    strip->SetAlign(alTop);
    strip->SetShowCloseButtons(true);
    for (int i = 0; i < kStripTabs; ++i)
        strip->AddTab("\xc1\xe5\xf1\xe5\xe4\xe0 " + std::to_string(i), -1);  // Беседа N
    form->Show();
    strip->SetTabIndex(kStripTabs - 1);
    // The same strip is measured in both shapes, each with its own set of timings, so the two
    // medians do not mix.
    for (bool multiLine : {false, true}) {
        strip->SetMultiLine(multiLine);
        strip->SetJustifyRows(multiLine);
        bench::Latencies layout;
        for (int r = 0; r < o.repeat; ++r) {
            // Asking for new measurements happens before the clock starts; LayoutNow is the timed
            // part.
            strip->Relayout(true);
            auto t0 = std::chrono::steady_clock::now();
            strip->LayoutNow();
            layout.Add(std::chrono::steady_clock::now() - t0);
        }
        const double ms = layout.Percentile(50);
        printf("tabs count=%d shape=%s rows=%d layout_ms_median=%.2fms goal=%.0fms %s\n", strip->TabCount(),
               multiLine ? "justified" : "single-row", strip->RowCount(), ms, kTabLayoutGoalMs,
               ms <= kTabLayoutGoalMs ? "ok" : "over");
    }
    form->Free();
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    // A negative result means go on; anything else is the exit code. Values are written straight
    // into o, within the limits given here.
    const int rc = bench::parse_int_options(argc, argv, "vtree_bench", "vtree_bench [--nodes N] [--repeat R]",
                                            {{"--nodes", 100, 10000000, &o.nodes},
                                             {"--repeat", 1, 1000, &o.repeat}});
    if (rc >= 0)
        return rc;
    // Must come before QApplication, which picks its platform when constructed. A platform already
    // set in the environment is kept.
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    Application->Initialize();
    // A dialog would wait for an answer that nobody can give on an offscreen platform.
    Application->SetShowExceptionDialogs(false);
    Run(o, 1000);
    Run(o, 0);
    RunSuggestRefill(o);
    RunTabStripLayout(o);
    return 0;
}
