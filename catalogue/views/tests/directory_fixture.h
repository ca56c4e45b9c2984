// A directory for the directory window's tests: a region with two
// organisations, departments, users with cards drawn by a card template,
// a phone contact, a contact list, the element container and the
// directory's owner, over a model with its catalogue database. Message
// boxes are answered by the fixture and recorded.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "IPM/messages/ElementComments.h"
#include "IPM/messages/tests/history_db.h"
#include "SDK/KYVEvents.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/PhoneNumbers.h"
#include "catalogue/tests/model_fixture.h"
#include "catalogue/views/CatContainer.h"
#include "catalogue/views/CatalogViewer.h"
#include "catalogue/views/CatalogWindow.h"
#include "catalogue/views/DirectoryInput.h"
#include "catalogue/views/DirectoryPrompt.h"
#include "catalogue/views/PhoneBook.h"
#include "client/ContactList.h"
#include "client/ExActions.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/OnlineObjects.h"

namespace dirtest {

// The user's own comments on elements over a history database of their own.
struct TCommentStore {
    // The comments work on the database that History opens, so this object has to live as long as
    // any editor that uses them.
    TCommentStore()
    {
        Comments = std::make_unique<TControlComments>();
        Comments->SetDatabase(History.Open());
    }
    // Comments are destroyed before the history database is closed under them.
    ~TCommentStore()
    {
        Comments.reset();
        History.Close();
    }
    THistoryDb History;
    std::unique_ptr<TControlComments> Comments;
};

// The card template of users, as the skins catalogue carries it.
inline std::string UserSkin()
{
    return W("<table><tr><td colspan=2><b><INPUT TYPE=\"TEXT\" NAME=\"name\"></b></td></tr>"
             "<tr><td>Должность:</td><td><INPUT TYPE=\"TEXT\" NAME=\"user_position\"></td></tr>"
             "<tr><td>Организация:</td><td><INPUT TYPE=\"TEXT\" NAME=\"company_name_short\"></td></tr>"
             "<tr><td>Отдел:</td><td><INPUT TYPE=\"SELECT_FROM_CAT\" NAME=\"user_section\"></td></tr>"
             "<tr><td>E-mail:</td><td><INPUT TYPE=\"TEXT\" NAME=\"user_email\" EDITTYPE=\"EMAIL\"></td></tr>"
             "<tr><td>Люмер:</td><td><INPUT TYPE=\"TEXT\" NAME=\"lumer\"></td></tr></table>"
             "<edit Version=\"1.0\"><KYV_DE_DOCUMENT_TYPE>user_card</KYV_DE_DOCUMENT_TYPE></edit>");
}

// A user's content with the values its card shows.
inline std::string UserContent(const char* last, const char* first, const char* position, int section,
                               const char* email)
{
    const std::string name = W(last) + " " + W(first);
    const std::string values = "<name>" + name + "</name><user_position>" + W(position) +
                               "</user_position><user_section>10:" + std::to_string(section) +
                               "</user_section><user_email>" + email + "</user_email>";
    return "<lastname>" + W(last) + "</lastname><firstname>" + W(first) + "</firstname><user_position>" +
           W(position) + "</user_position><user_email>" + email +
           "</user_email><KYV_DE_DOCUMENT_TYPE>user_card</KYV_DE_DOCUMENT_TYPE><edit Version=\"1.0\">" + values +
           "</edit>";
}

// Builds the whole directory in SetUp: the model's elements and links first, then the phone book,
// and last the contact list, container and viewer that work on them. Tests steer message boxes
// through Answer and read them back from Messages; TearDown takes the views down in reverse order.
class DirectoryTest : public uitest::UiTest {
protected:
    static constexpr int kMe = 1001;
    void SetUp() override
    {
        UiTest::SetUp();
        AcquireHandler(&BusOwner);
        // The pictures have to be registered before GetResImageIndex is asked for their indexes
        // below.
        AddRefRecourceImages();
        SetDirectoryPrompt([this](const std::string& caption, const std::string& text, TMsgDlgType,
                                  TMsgDlgButtons) {
            Messages.push_back({caption, text});
            // Read when the box is put up, so a test can change the answer between two questions.
            return Answer;
        });
        Model.Client.SetCurrentUserID(kMe);
        // The catalogues' pictures, as the program sets them at start.
        for (auto [number, frame] : {std::pair{kCatRegions, 0}, {kCatOrgs, 1}, {kCatUsers, 2}, {kCatSections, 10},
                                     {kCatPhoneContacts, 9}})
            Model.Client.GetOrCreateCatalog(number)->ImageIndex = GetResImageIndex("CATALOG_MAIN", frame);
        Model.AddBoth(kCatSkins, 1, "user_card", UserSkin());
        Model.AddBoth(kCatRegions, 1, W("Москва"), "");
        Model.AddBoth(kCatOrgs, 5, W("Северный Банк"), "");
        Model.AddBoth(kCatOrgs, 6, W("ИК Восход"), "");
        // The links build the tree from the region down: organisations under the region,
        // departments under organisations, users under departments. Department 24 gets no user,
        // which leaves one empty branch.
        Model.Client.AddLink(5, kCatOrgs, true, kCatRegions, 1);
        Model.Client.AddLink(6, kCatOrgs, true, kCatRegions, 1);
        Model.AddBoth(kCatSections, 21, W("Казначейство"), "");
        Model.AddBoth(kCatSections, 22, W("Аналитический отдел"), "");
        Model.AddBoth(kCatSections, 23, W("Отдел продаж"), "");
        Model.AddBoth(kCatSections, 24, W("Пустой отдел"), "");
        Model.Client.AddLink(21, kCatSections, true, kCatOrgs, 5);
        Model.Client.AddLink(22, kCatSections, true, kCatOrgs, 5);
        Model.Client.AddLink(23, kCatSections, true, kCatOrgs, 6);
        Model.Client.AddLink(24, kCatSections, true, kCatOrgs, 6);
        // The org of each row has to agree with the one its department is linked to: 21 and 22
        // belong to 5, 23 belongs to 6.
        const struct {
            int id;
            const char *last, *first, *position;
            int section, org;
            const char* email;
        } people[] = {
                {kMe, "Смирнова", "Анна", "Трейдер", 21, 5, "anna@sever.example"},
                {1002, "Петров", "Пётр", "Аналитик", 22, 5, "petrov@sever.example"},
                {1003, "Кузнецов", "Олег", "Брокер", 23, 6, "oleg@voshod.example"},
                {1004, "Орлова", "Мария", "Брокер", 23, 6, "orlova@voshod.example"},
                {1005, "Волков", "Дмитрий", "Аналитик", 22, 5, "volkov@sever.example"},
        };
        for (const auto& p : people) {
            Model.AddBoth(kCatUsers, p.id, W(p.last) + " " + W(p.first),
                          UserContent(p.last, p.first, p.position, p.section, p.email));
            // A user gets two links that differ in the flag: true to the department, false to the
            // organisation.
            Model.Client.AddLink(p.id, kCatUsers, true, kCatSections, p.section);
            Model.Client.AddLink(p.id, kCatUsers, false, kCatOrgs, p.org);
        }
        // Written straight into the table, so user 1002 has the number 4512 without passing
        // through an element's content.
        Model.Client.Bridge()->ExecSQL(
                "INSERT INTO PHONES (PH_IID, PH_ELID, PH_CATID, PH_TYPE, PH_DELST, PH_NUMB, PH_NUMB7) "
                "VALUES (1, 1002, 2, 1, 0, '4512', '4512')",
                {});
        Contacts = Model.Client.GetOrCreateCatalog(kCatPhoneContacts);
        Book = Objects.GetObject(kPhoneBookObjectType, true);
        TPhoneNumbers numbers;
        numbers.Add("+74951234567", kPhoneTypeWork);
        numbers.Add("+79161234567", kPhoneTypeMobile);
        // The key is the contact's id as text. The element itself is not added here:
        // RebuildPhoneBook makes contact 1501 in Contacts from this value.
        Book->Tags().SetValue("1501", EncodePhoneBookValue(PhoneContactToXml(
                                              W("Такси Сатурн"), "taxi@saturn.example", "", numbers,
                                              kPhoneTypeWork)));
        RebuildPhoneBook(Contacts, Book->Tags());

        List = std::make_unique<TBaseContactList>(nullptr, Model.Client.GetCatalog(kCatUsers));
        Group = List->AddNewGroup();
        // User 1002 is the one person already in the contact list, so tests have both a listed and
        // an unlisted user.
        List->AddUser(1002, "", Group, "");
        Container = std::make_unique<TBaseCatContainer>();
        Container->SetCatalogClient(&Model.Client);
        Container->SetImageList(GetResImageList());
        ProfileDir = Model.Folder;
        Viewer = std::make_unique<TCatalogViewer>();
        // Points the viewer at the model's own folder, so that settings are kept apart from a real
        // profile.
        Viewer->ProfileFile = ProfileDir + "/profile.ini";
        Viewer->SetCatalogClient(&Model.Client);
        Viewer->SetCatalogContainer(Container.get());
        Viewer->SetContactList(List.get());
        Viewer->SetOnlineObjects(&Objects);
    }
    void TearDown() override
    {
        // Folder dialogs left open go first, from the last index down because freeing one shortens
        // the list.
        for (int i = Screen->FormCount() - 1; i >= 0; --i)
            if (TCustomForm* f = Screen->Forms(i); f && f->Name() == "FormGetFolder")
                f->Free();
        // The viewer was given plain pointers to the container and the list, so it has to go
        // before them.
        Viewer.reset();
        Container.reset();
        List.reset();
        // The handler captures this fixture and must not stay registered after it.
        SetDirectoryPrompt(nullptr);
        RemoveRefRecourceImages();
        ReleaseHandler(&BusOwner);
        UiTest::TearDown();
    }
    TBaseElement* User(int id) { return Model.Client.FindElement(id, kCatUsers); }
    TBaseElement* Section(int id) { return Model.Client.FindElement(id, kCatSections); }
    // The viewer's current window; Open calls ShowCatalogue before asking for it.
    TFormCatalogue* Form() { return Viewer->Form(); }
    // The window shown and laid out at a size of its own.
    TFormCatalogue* Open()
    {
        Viewer->ShowCatalogue();
        TFormCatalogue* f = Form();
        // Fixed bounds keep layouts and screenshots comparable; the events that follow let the new
        // size take effect before a test measures anything.
        f->SetBounds(40, 40, 860, 600);
        uitest::ProcessEvents(30);
        return f;
    }
    static QImage ShotOf(TControl* c)
    {
        // Repaints and lets pending events run first, so the picture shows the state the test has
        // just set.
        c->Invalidate();
        uitest::ProcessEvents(20);
        return uitest::Render(c);
    }

    struct TShown {
        std::string caption, text;
    };
    // Serves only as the key under which the bus handler is acquired and released.
    TObject BusOwner;
    // Declared ahead of the list, container and viewer, so it is destroyed after them.
    kyv_model_test::TModelWithDb Model;
    TOnlineObjContainer Objects;
    // Obtained from Objects and not owned; the phone book's server copy is read through its
    // Tags().
    TOnlineObjInfo* Book = nullptr;
    TBaseCatalog* Contacts = nullptr;
    std::unique_ptr<TBaseContactList> List;
    TBaseGroup* Group = nullptr;  // an ordinary group of the list
    std::unique_ptr<TBaseCatContainer> Container;
    std::unique_ptr<TCatalogViewer> Viewer;
    std::string ProfileDir;
    std::vector<TShown> Messages;
    // What every message box returns until a test sets something else.
    TModalResult Answer = mrOk;
};

}  // namespace dirtest
