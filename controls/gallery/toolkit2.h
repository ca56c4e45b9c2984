// The gallery's second toolkit page: tab strips, tab bars, page lists, spin
// edits, element panels and group boxes on the left half of the form; balloon
// hints, the time edit, suggestion edit, link labels and form add-ons on the
// right half. Each builder fills `host` (already placed and sized by the
// page) with its controls; `form` is the page's form, owner of everything.
#pragma once

class TForm;
class TWinControl;

// Left half: tabs, pages, spin edits, element panels, group box.
void BuildToolkit2Tabs(TForm* form, TWinControl* host);

// Right half: balloon hints, time edit, suggestion edit, link labels, form add-ons.
void BuildToolkit2Popups(TForm* form, TWinControl* host);
