/*
 * Keeps three plain function pointers and forwards each call through them, checking for null
 * first. A second install overwrites the first, passing nullptr uninstalls, and a null edit never
 * reaches the manager.
 */
#include "controls/EditorHooks.h"

namespace {
TActiveSelTextSource g_selText = nullptr;
TRichEditRegistration g_acquire = nullptr;
TRichEditRegistration g_release = nullptr;
}  // namespace

void SetActiveSelTextSource(TActiveSelTextSource Source) { g_selText = Source; }

void SetRichEditRegistration(TRichEditRegistration Acquire, TRichEditRegistration Release)
{
    g_acquire = Acquire;
    g_release = Release;
}

std::string ActiveSelText() { return g_selText ? g_selText() : std::string(); }

void RegisterRichEdit(TControl* Edit)
{
    if (g_acquire && Edit) g_acquire(Edit);
}

void UnregisterRichEdit(TControl* Edit)
{
    if (g_release && Edit) g_release(Edit);
}
