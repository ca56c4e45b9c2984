// The phone contact editor offscreen: numbers split at commas, a number
// added behind the ones an edit holds, one editor per contact, the closing
// question (Cancel keeps the editor, a second close does not ask), a blank
// name refused by OK, and saving into the element and the phone book's
// server copy.

#include "catalogue/views/PhoneContactEditor.h"

#include <gtest/gtest.h>

#include "catalogue/views/tests/directory_fixture.h"
#include "controls/WTButton.h"

namespace {

using dirtest::DirectoryTest;

// Runs the editor against the fixture's contact 1501 and its phone book. The fixture's prompt
// handler records each message box in Messages and answers it with Answer, so the tests need no
// real dialog.
class PhoneEditorTest : public DirectoryTest {
protected:
    // Frees the editors a test left open before the base fixture takes the rest down. The walk
    // goes from the last index down, so a freed form does not shift those still to be visited.
    void TearDown() override
    {
        for (int i = Screen->FormCount() - 1; i >= 0; --i)
            if (auto* f = dynamic_cast<TFormPhoneContact*>(Screen->Forms(i))) {
                // Counts the closing question as settled before the form goes, so cleaning up adds
                // no prompt of its own.
                f->CloseConfirmed = true;
                f->Free();
            }
        DirectoryTest::TearDown();
    }
    // Looks the element up on each call instead of keeping a pointer, so a test that has just
    // saved reads what the catalogue holds now. The result is null when there is no such phone
    // contact.
    TPhoneCntElement* Taxi() { return dynamic_cast<TPhoneCntElement*>(Contacts->FindElement(1501)); }
};

TEST_F(PhoneEditorTest, LoadsTheContactAndSavesItsNumbers)
{
    TFormPhoneContact* f = EditPhoneContact(Taxi());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Caption(), W("Редактирование контакта \"Такси Сатурн\""));
    EXPECT_EQ(f->eName->Text(), W("Такси Сатурн"));
    EXPECT_EQ(f->EditOfType(kPhoneTypeWork)->Text(), "+74951234567");
    EXPECT_EQ(f->EditOfType(kPhoneTypeMobile)->Text(), "+79161234567");
    EXPECT_EQ(f->EditOfType(kPhoneTypeLumer), nullptr) << "no row for the network's numbers";
    EXPECT_EQ(f->CheckedType(), kPhoneTypeWork) << "the default is the first number's type";
    EXPECT_EQ(f->FindComponent("eptMobile"), f->EditOfType(kPhoneTypeMobile));
    EXPECT_EQ(EditPhoneContact(Taxi()), f) << "the open editor comes to the front";

    // The comma separates two numbers; spaces, hyphens and brackets are dropped and a leading plus
    // stays. "8 (495) 444-55-66" becomes 84954445566: the 8 is not turned into +7.
    f->EditOfType(kPhoneTypeHome)->SetText("+7 495 111-22-33, 8 (495) 444-55-66");
    TPhoneNumbers numbers;
    f->ReadNumbers(numbers);
    EXPECT_EQ(numbers.JoinByType(kPhoneTypeHome, ";"), "+74951112233;84954445566");
    // The editor is still open, so the number goes into its text behind ", ", and OK then carries
    // it to the element with the rest.
    AddPhoneToContact(Taxi(), "+74957778899", kPhoneTypeWork);
    EXPECT_EQ(f->EditOfType(kPhoneTypeWork)->Text(), "+74951234567, +74957778899");
    uitest::SaveScreenshot(ShotOf(f), "phone_contact_editor");

    uitest::Click(f->bOk, {10, 10});
    uitest::ProcessEvents(20);
    const TPhoneNumbers* saved = Taxi()->Numbers();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->JoinByType(kPhoneTypeWork, ","), "+74951234567,+74957778899");
    EXPECT_EQ(saved->JoinByType(kPhoneTypeHome, ","), "+74951112233,84954445566");
    int id = 0;
    std::string xml, reason;
    // Decodes the book's value for key 1501 back into XML, so the comparison below covers the
    // encoding as well as the content.
    ASSERT_TRUE(ReadPhoneBookTag("1501", Book->Tags().ReadValue("1501"), id, xml, reason));
    EXPECT_EQ(xml, Taxi()->GetXml()) << "the server copy carries the saved contact";
}

TEST_F(PhoneEditorTest, NewContactTicksTheTypedRowAndRefusesABlankName)
{
    TFormPhoneContact* f = NewPhoneContact(false);
    EXPECT_EQ(f->Caption(), W("Новый контакт"));
    // 0 means that no row is ticked yet.
    EXPECT_EQ(f->CheckedType(), 0);
    f->EditOfType(kPhoneTypeMobile)->SetText("+79990001122");
    EXPECT_EQ(f->CheckedType(), kPhoneTypeMobile) << "typing ticks the row";
    f->EditOfType(kPhoneTypeFax)->SetText("+74950000000");
    EXPECT_EQ(f->CheckedType(), kPhoneTypeMobile) << "a ticked row with a number keeps the default";

    // A refused OK must leave the count as it was and the form usable: the name is then typed into
    // the same editor.
    const int before = Contacts->Count();
    f->OkClick(nullptr);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].text, W("Укажите Имя контакта"));
    EXPECT_EQ(Contacts->Count(), before);

    f->eName->SetText(W("Курьер"));
    f->OkClick(nullptr);
    uitest::ProcessEvents(20);
    ASSERT_EQ(Contacts->Count(), before + 1);
    // The contact just made is expected as the last item of the catalogue.
    auto* made = dynamic_cast<TPhoneCntElement*>(Contacts->GetItem(Contacts->Count() - 1));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Name(), W("Курьер"));
    EXPECT_GT(made->ID(), 1000);
    EXPECT_EQ(made->GetDefaultPhoneType(), kPhoneTypeMobile);
    EXPECT_FALSE(Book->Tags().ReadValue(std::to_string(made->ID())).empty());
}

TEST_F(PhoneEditorTest, ClosingQuestionCancelKeepsTheEditorOnce)
{
    TFormPhoneContact* f = NewPhoneContact(false);
    f->EditOfType(kPhoneTypeWork)->SetText("+74951230000");
    // Has to be set before Close, because the handler reads Answer at the moment the question is
    // put.
    Answer = mrCancel;
    f->Close();
    uitest::ProcessEvents(10);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].text, W("Сохранть контакт \"\"?"));
    // Compares pointers in the screen's list and does not touch f, which would be gone if Cancel
    // had failed to keep it.
    bool open = false;
    for (int i = 0; i < Screen->FormCount(); ++i)
        open = open || Screen->Forms(i) == f;
    ASSERT_TRUE(open) << "Cancel keeps the editor";
    // Closing again does not ask.
    const int before = Contacts->Count();
    // Answer is still mrCancel here, yet no second message comes, and the unchanged count shows
    // that the typed number was not saved.
    f->Close();
    uitest::ProcessEvents(10);
    EXPECT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Contacts->Count(), before);

    // "Yes" saves a blank name as "Новый контакт".
    Messages.clear();
    TFormPhoneContact* g = NewPhoneContact(false);
    g->EditOfType(kPhoneTypeMobile)->SetText("+79990000001");
    Answer = mrYes;
    g->Close();
    uitest::ProcessEvents(10);
    ASSERT_EQ(Messages.size(), 1u);
    ASSERT_EQ(Contacts->Count(), before + 1);
    EXPECT_EQ(Contacts->GetItem(Contacts->Count() - 1)->Name(), W("Новый контакт"));

    // Nothing to save: no question.
    Messages.clear();
    TFormPhoneContact* h = NewPhoneContact(false);
    h->Close();
    uitest::ProcessEvents(10);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(PhoneEditorTest, CommentFieldKeepsTheOwnComment)
{
    {
        // The inner block frees this editor first; otherwise the next EditPhoneContact would
        // return the same open form, built without a store.
        TFormPhoneContact* f = EditPhoneContact(Taxi());
        EXPECT_FALSE(f->mComment->Enabled()) << "no comments' store: shown, switched off";
        f->CloseConfirmed = true;
        f->Free();
    }
    // Must exist before the editor is opened, since the field is enabled only with a store
    // present.
    dirtest::TCommentStore store;
    TFormPhoneContact* f = EditPhoneContact(Taxi());
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->mComment->Enabled());
    EXPECT_EQ(f->mComment->Text(), "");
    // The three trailing spaces are there to be trimmed on saving.
    f->mComment->SetText(W("Заказ по телефону, не позднее чем за час") + "   ");
    f->OkClick(nullptr);
    uitest::ProcessEvents(20);
    EXPECT_EQ(GetElementComment(1501, kCatPhoneContacts), W("Заказ по телефону, не позднее чем за час"));
    // Opened again, the editor shows it; deleting the contact clears it.
    TFormPhoneContact* g = EditPhoneContact(Taxi());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->mComment->Text(), W("Заказ по телефону, не позднее чем за час"));
    uitest::SaveScreenshot(ShotOf(g), "phone_contact_editor_comment");
    g->CloseConfirmed = true;
    g->Free();
    ASSERT_TRUE(DeletePhoneContact(Taxi()));
    EXPECT_EQ(GetElementComment(1501, kCatPhoneContacts), "");
}

}  // namespace
