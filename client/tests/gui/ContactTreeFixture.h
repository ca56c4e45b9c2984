/*
 * Gives each test a ready contact list and ways to look at the result. SetUp fixes the clock,
 * makes a temporary folder, fills the users catalogue and ties it to the tree through the list;
 * TearDown undoes this. The list holds nothing from a file until Load is called. Tests then
 * compare TreeRows, or call ShowForm and compare what Shot returns.
 */
#pragma once
// A contact list over a real tree on a shown form, with four users in the
// users catalogue, for the tests of the tree's presentation, the contact
// chooser and the group dialogs.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "client/ContactList.h"
#include "controls/ExVSTree.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/ui/tests/ui_harness.h"

namespace contacttree {

// The tree with the drag steps the drag manager calls made reachable.
struct DropTree : TExVSTree {
    using TExVSTree::TExVSTree;
    using TBaseVirtualTree::DragDrop;
    using TBaseVirtualTree::DragOver;
    using TBaseVirtualTree::ViewportOffset;
};

// The form owns the tree, and the list uses both the tree and the users catalogue. Tests may use
// these pointers freely but must not delete them.
class ContactTreeTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        SetClockForTests(nullptr, [] { return UnixToLocalDateTime(1'700'000'000); });
        char tmpl[] = "/tmp/kyv-ctree-XXXXXX";
        Folder = mkdtemp(tmpl);
        Users = dynamic_cast<TCatalogUsers*>(Catalog.GetOrCreateCatalog(2));
        ASSERT_NE(Users, nullptr);
        const std::pair<int, const char*> people[] = {
            {7, "Иванов Иван"}, {8, "Петров Пётр"}, {9, "Сидоров Сидор"}, {10, "Кузнецов Олег"},
            {11, "абрамов Ян"}};
        for (auto [id, name] : people)
            Users->AddElement(id, W(name), 0, W("<name>") + W(name) + W("</name>"));
        Form = new TForm(nullptr);
        Form->SetBounds(0, 0, 280, 320);
        Tree = new DropTree(Form);
        Tree->SetParent(Form);
        Tree->SetAlign(alClient);
        Tree->Header()->Columns()->Add()->SetWidth(260);
        List = std::make_unique<TBaseContactList>(Tree, Users);
        List->SetFileName(Folder + "/profile.dat");
    }
    void TearDown() override
    {
        // The list must go while the tree still exists, so it is released before the form.
        List.reset();
        delete Form;
        SetClockForTests(nullptr, nullptr);
        std::filesystem::remove_all(Folder);
        UiTest::TearDown();
    }
    TUserElement* User(int id) { return dynamic_cast<TUserElement*>(Users->FindElement(id)); }
    void Load(const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the list reads complete data
        // on the next line.
        std::ofstream(List->FileName(), std::ios::binary) << text;
        List->LoadFromFile();
    }
    std::vector<std::string> TreeRows()
    {
        std::vector<std::string> rows;
        for (PVirtualNode n = Tree->GetFirst(); n; n = Tree->GetNext(n))
            rows.push_back(std::string(Tree->GetNodeLevel(n) * 2, ' ') + Tree->Text(n, 0));
        return rows;
    }
    void ShowForm()
    {
        Form->Show();
        // Lets the event loop run for a moment so that showing and layout take effect before a
        // test uses coordinates.
        uitest::ProcessEvents(20);
    }
    // The tree as painted, in the tree's own client (viewport) coordinates.
    QImage Shot()
    {
        // Asks for a full repaint, so that a change made just before the call is in the picture.
        Tree->InvalidateView();
        uitest::ProcessEvents();
        QImage img = uitest::Render(Tree);
        TPoint off = Tree->ViewportOffset();
        // The rendered picture includes the tree's edge, which viewport coordinates do not. With
        // an offset of (2,2), pixel (2,2) becomes (0,0), and the result is 2 pixels narrower and
        // lower.
        return img.copy(off.X, off.Y, img.width() - off.X, img.height() - off.Y);
    }

    TBaseCatalogClient Catalog{nullptr};
    TCatalogUsers* Users = nullptr;
    TForm* Form = nullptr;
    DropTree* Tree = nullptr;
    std::unique_ptr<TBaseContactList> List;
    std::string Folder;
};

}  // namespace contacttree
