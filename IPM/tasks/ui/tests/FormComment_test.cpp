// The shared comment window: one instance with replaced content, hidden
// when asked without show, gone when closed and made again, its button
// centred, its placement kept in the user's profile.

#include "IPM/tasks/ui/FormComment.h"

#include "platform/ui/tests/ui_harness.h"

#include <QPointer>

#include <cstdio>
#include <filesystem>

#include "SDK/UnitIniFile.h"
#include "client/LayoutSettings.h"
#include "platform/core/cp1251.h"
#include "richformat/RFControl.h"
#include "richformat/RichEditManager.h"

namespace {

// These tests drive one process-wide comment window, so TearDown has to undo everything a test
// left behind: the window itself, the settings callback and the open profile.
class CommentWindowTest : public uitest::UiTest {
protected:
    void TearDown() override
    {
        // CommentWindow() gives null once the window is gone. Otherwise it is freed while the
        // settings callback and the profile are still in place.
        if (TFormComment* f = CommentWindow())
            f->Free();
        SetObjectSettingsProc(nullptr);
        FreeProfileIni();
        uitest::UiTest::TearDown();
    }
    // The end position, 1 << 30, lies far past these short texts, so the whole content comes back,
    // in UTF-8 to match the plain literals here.
    static std::string Shown(TFormComment* f) { return cp1251_to_utf8(f->View->GetTextRange(0, 1 << 30)); }
};

TEST_F(CommentWindowTest, OneWindowWhoseContentIsReplaced)
{
    const std::string history =
        W("[b]12.03.2025 10:15 Иванов Иван[/b]\r\nИзменён срок: [i]до 14.03.2025[/i]\r\n"
          "[b]12.03.2025 11:02 Петров Пётр[/b]\r\nДобавлен пункт [color=blue]«Согласовать лимит»[/color], "
          "подробности: [url=https://tasks.example.ru/t/17]задача 17[/url]");
    TFormComment* f = ShowCommentWindow(W("История изменений сообщения"), history, true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CommentWindow(), f);
    EXPECT_TRUE(f->Visible());
    EXPECT_EQ(f->Caption(), W("История изменений сообщения"));
    EXPECT_EQ(f->Width(), 392);
    EXPECT_EQ(f->Height(), 464);
    ASSERT_NE(f->View, nullptr);
    // The phrase is found only if the [i] tag between its two halves has been taken out of the
    // text.
    EXPECT_NE(Shown(f).find("Изменён срок: до 14.03.2025"), std::string::npos) << Shown(f);
    EXPECT_EQ(Shown(f).find("[b]"), std::string::npos) << "BB-code is rendered, not shown";
    EXPECT_EQ(f->View->ScrollTop, 0);
    uitest::ProcessEvents(20);
    // Integer division drops an odd pixel: a panel 391 wide with a button 80 wide would give 155.
    EXPECT_EQ(f->bClose->Left(), (f->pnlBottom->ClientWidth() - f->bClose->Width()) / 2) << "centred";
    uitest::SaveScreenshot(uitest::Render(f), "task_comment_window");

    // Asked again without show while open: the same window, new content,
    // hidden.
    TFormComment* again = ShowCommentWindow(W("Комментарий"), W("Второй текст"), false);
    // The pointer is unchanged, so the checks below may go on reading through f.
    EXPECT_EQ(again, f);
    EXPECT_FALSE(f->Visible());
    EXPECT_EQ(f->Caption(), W("Комментарий"));
    EXPECT_EQ(Shown(f).find("Изменён"), std::string::npos) << "the old content is gone";
    EXPECT_NE(Shown(f).find("Второй текст"), std::string::npos);
    ShowCommentWindow(W("Комментарий"), "", true);
    EXPECT_TRUE(f->Visible());
    EXPECT_EQ(Shown(f), "") << "an empty text leaves the view empty";

    // Closed, it goes; the next call makes it again.
    QPointer<QWidget> window(f->Widget());
    // After this click f must not be used; the QPointer turns null by itself when the widget is
    // destroyed.
    uitest::Click(f->bClose, {10, 10});
    EXPECT_TRUE(uitest::WaitFor([&] { return window.isNull(); }));
    EXPECT_EQ(CommentWindow(), nullptr);
    TFormComment* fresh = ShowCommentWindow("x", "y", false);
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->Visible());
    EXPECT_EQ(CommentWindow(), fresh);
}

TEST_F(CommentWindowTest, PlacementIsKeptInTheProfile)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kyv-comment-window-test";
    std::filesystem::create_directories(dir);
    const std::string profile = (dir / "profile.ini").string();
    // A profile left by an interrupted run would give the first window a stored placement.
    std::remove(profile.c_str());
    SetProfileIniPath(profile);
    SetObjectSettingsProc(&StoreOrRestoreObjectSettings);

    TFormComment* f = ShowCommentWindow("a", "b", true);
    // The size differs from the initial 392 by 464, so a later match can't come from the defaults.
    f->SetBounds(150, 120, 420, 500);
    uitest::ProcessEvents(10);
    QPointer<QWidget> window(f->Widget());
    f->Close();
    // Without this wait the next call could return the old window, which still has its placement,
    // and the profile would go untested.
    EXPECT_TRUE(uitest::WaitFor([&] { return window.isNull(); }));

    TFormComment* again = ShowCommentWindow("a", "b", true);
    uitest::ProcessEvents(10);
    EXPECT_EQ(again->Width(), 420);
    EXPECT_EQ(again->Height(), 500);
    EXPECT_EQ(again->Left(), 150);
    EXPECT_EQ(again->Top(), 120);

    // Too small a size is held at the minimum.
    again->SetBounds(again->Left(), again->Top(), 40, 60);
    EXPECT_EQ(again->Width(), TFormComment::kMinWidth);
    EXPECT_EQ(again->Height(), TFormComment::kMinHeight);
    std::filesystem::remove_all(dir);
}

}  // namespace
