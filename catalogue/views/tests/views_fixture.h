#pragma once
// A small directory for the views' tests: a region with an organisation,
// two departments and users, in a model held in memory, a container over
// it and a shown form to put views on.

#include <memory>
#include <string>
#include <vector>

#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "catalogue/views/BaseCatView.h"
#include "catalogue/views/CatContainer.h"
#include "catalogue/views/CatControls.h"
#include "client/ExActions.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"

namespace viewstest {

class ViewsTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        Region = Client.GetOrCreateCatalog(kCatRegions)->AddElement(1, W("Москва"), 0, "");
        Org = Client.GetOrCreateCatalog(kCatOrgs)->AddElement(5, W("Банк Восток"), 0, "");
        Client.AddLink(5, kCatOrgs, true, kCatRegions, 1);
        DeptA = Client.GetOrCreateCatalog(kCatSections)->AddElement(21, W("Казначейство"), 0, "");
        DeptB = Client.GetOrCreateCatalog(kCatSections)->AddElement(22, W("Бухгалтерия"), 0, "");
        Client.AddLink(21, kCatSections, true, kCatOrgs, 5);
        Client.AddLink(22, kCatSections, true, kCatOrgs, 5);
        const struct {
            int id;
            const char* name;
            const char* alias;
            int dept;
        } people[] = {
            {101, "Иванов Иван", "ivanov", 21},   {102, "Петров Пётр", "petrov", 21},
            {103, "Сидоров Сидор", "sidorov", 21}, {104, "Кузнецова Анна", "kuznetsova", 22},
            {105, "Смирнов Олег", "smirnov", 22},
        };
        for (const auto& p : people) {
            Client.GetOrCreateCatalog(kCatUsers)->AddElement(
                p.id, W(p.name), 0,
                W("<name>") + W(p.name) + W("</name><alias>") + p.alias + "</alias><user_email>" + p.alias +
                    "@vostok.ru</user_email>");
            Client.AddLink(p.id, kCatUsers, true, kCatSections, p.dept);
        }
        // The program's pictures, as the hub gives them to its container.
        AddRefRecourceImages();
        Container = std::make_unique<TBaseCatContainer>();
        Container->SetCatalogClient(&Client);
        Container->SetImageList(GetResImageList());
        Container->PickButtonImage = GetResImageIndex("BTN_CATVIEW", 0);
        Container->SearchButtonImage = GetResImageIndex("BTN_SEARCH", 0);
        Form = new TForm(nullptr);
        Form->SetBounds(100, 100, 420, 320);
    }
    void TearDown() override
    {
        delete Form;
        Form = nullptr;
        Container.reset();
        RemoveRefRecourceImages();
        UiTest::TearDown();
    }
    TBaseElement* User(int id) { return Client.FindElement(id, kCatUsers); }
    // A picker edit on the form over the container, offering and showing
    // the catalogues.
    TCatEdit* MakeEdit(const TCatalogIDs& catalogs)
    {
        auto* view = new TCatEdit(Form);
        view->SetParent(Form);
        view->SetBounds(10, 10, 240, 22);
        view->SetCatalogs(catalogs);
        view->SetActiveCatalogs(catalogs);
        view->SetCatalogContainer(Container.get());
        return view;
    }
    void ShowForm()
    {
        Form->Show();
        uitest::ProcessEvents(20);
    }
public:
    // The rows of a tree, indented by level.
    static std::vector<std::string> Rows(TVirtualStringTree* tree)
    {
        std::vector<std::string> rows;
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
            rows.push_back(std::string(tree->GetNodeLevel(n) * 2, ' ') + tree->Text(n, 0));
        return rows;
    }

protected:
    // The tree's window with what it shows, as a user sees it.
    static QImage ShotOf(TControl* c)
    {
        c->Invalidate();
        uitest::ProcessEvents(10);
        return uitest::Render(c);
    }

    TBaseCatalogClient Client{nullptr};
    TBaseElement* Region = nullptr;
    TBaseElement* Org = nullptr;
    TBaseElement* DeptA = nullptr;
    TBaseElement* DeptB = nullptr;
    std::unique_ptr<TBaseCatContainer> Container;
    TForm* Form = nullptr;
};

}  // namespace viewstest
