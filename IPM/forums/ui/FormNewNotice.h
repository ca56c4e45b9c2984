#pragma once
// TFormNewNotice: the window in which the user writes a new notice of a
// forum, answers one, or edits one of his own. "Записать" sends it
// through the forum controller (an edit sends the new version with a
// reference to the old one, then the old one's delete); the window closes
// only once the server confirmed the notice, and keeps its text with the
// error shown when the send was refused or failed.
//
// GUI thread only. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IPM/forums/ForumStore.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TButton;
class TCheckBox;
class TForumController;
class TForumElement;
class TFSEdit;
class TGroupOfJobs;
class TIdJob;
class TLabel;
class TPanel;
class TWTRichEdit;

// Modes of the editor.
inline constexpr int kNoticeNew = 0;
inline constexpr int kNoticeEdit = 1;
inline constexpr int kNoticeReply = 2;

inline constexpr int kNoticeSubjectMax = 255;
inline constexpr int kNoticeBodyMax = 16000;

// The answer's subject: "Re: " and the subject without its leading blanks
// and without a leading "RE:" in any letter case.
std::string MakeReplySubject(const std::string& Subject);
// The first rule the texts break, as the message shown to the user (empty
// when they may go); FocusBody says which field gets the focus.
std::string ValidateNoticeTexts(int Mode, const std::string& Subject, const std::string& Body,
                                const std::string& InitialBody, bool& FocusBody);
// The address line an answer begins with: "<To: first last time>" with the
// time "hh:nn" for a notice of today, else "hh:nn dd.mm.yy".
std::string ReplyAddressLine(const std::string& FirstName, const std::string& LastName, int64_t Date, int64_t Today);

// The title of the box that tells a notice is being edited; an editor
// closing closes such a box when one is open.
inline constexpr const char* kNoticeBeingEditedTitle = "Объявление уже редактируется";

class TFormNewNotice : public TForm {
 public:
  TFormNewNotice(TComponent* AOwner, TForumController* Forums);
  ~TFormNewNotice() override;

  TPanel* BPTop = nullptr;
  TLabel* lSubject = nullptr;
  TFSEdit* eSubject = nullptr;
  TPanel* bpMsg = nullptr;
  TWTRichEdit* Body = nullptr;
  TPanel* pBottom = nullptr;
  TCheckBox* chPriority = nullptr;
  TButton* BSave = nullptr;

  // Mode, forum and (edit, reply) the notice of the page.
  void Prepare(int Mode, TForumElement* Forum, const TStoredNotice* Notice);
  int Mode() const { return FMode; }
  int ForumId() const { return FForumId; }
  uint32_t NoticeServerId() const { return FNoticeSer; }
  uint32_t NoticeNumber() const { return FNoticeNum; }
  uint32_t ParentServerId() const { return FParentSer; }
  uint32_t ParentNumber() const { return FParentNum; }
  uint32_t RootServerId() const { return FRootSer; }
  uint32_t RootNumber() const { return FRootNum; }
  std::string SubjectText() const;
  std::string BodyText() const;
  void SetTexts(const std::string& Subject, const std::string& BodyText);

  // The checks before a send; false with the message shown.
  bool Validate();
  // The group's jobs (the notice, and for an edit the old one's delete);
  // false with the error text.
  bool BuildJobs(TGroupOfJobs& Group, std::string& Error);
  void BSaveClick(TObject* Sender);
  // The group's completion: closes on success, else shows the error.
  void SendDone(TIdJob* Job);
  bool Sending() const { return FSending; }

  // Hooks (tests): the warning and error boxes and the question; empty
  // shows message boxes.
  std::function<void(const std::string& Text)> OnMessage;
  std::function<bool(const std::string& Text)> OnAsk;

 private:
  void FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void BodyKeyPress(TObject* Sender, char& Key);
  void FormResize(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void Say(const std::string& Text, bool Error);

  TForumController* FForums;
  int FMode = kNoticeNew;
  int FForumId = 0;
  uint32_t FNoticeSer = 0, FNoticeNum = 0;
  uint32_t FRootSer = 0, FRootNum = 0, FParentSer = 0, FParentNum = 0;
  std::string FInitialBody;
  TForumElement* FForum = nullptr;  // an element of the forums catalogue
  bool FSending = false;
  bool FSent = false;  // confirmed: closing asks nothing
  uint64_t FLastEnter = 0;  // the send key's double-Enter state
  // Shared with the send's completion, which may come after the window is
  // gone.
  std::shared_ptr<TFormNewNotice*> FAlive;
};

// Opens the editor: for an edit or an answer an open editor of the same
// mode, forum and notice comes forward instead. Answers the editor.
TFormNewNotice* ShowNoticeEditor(int Mode, TForumElement* Forum, const TStoredNotice* Notice,
                                 TForumController* Forums);
// Every open editor, emptied and closed (sign-out).
void CloseAllNoticeForms();
// The open editors (tests and the page).
const std::vector<TFormNewNotice*>& OpenNoticeEditors();
