#pragma once
// The user's own sends reach his worker once they are confirmed, so what he
// sent is applied here at once (the server's copy pushed back later is then
// skipped by the worker). GUI thread, from the send's completion.

class TIdJob;
class TProgressThread;

// Hands the worker a copy of each send of the finished job that succeeded
// (of a group: its members that did); the job stays the caller's (its
// delivery frees it after the completion). False when none succeeded.
bool HandOwnSendsTo(TProgressThread& worker, TIdJob* job);
