// Helpers the gallery's pages share: running the event loop for a while,
// saving and grabbing pictures, and the small icons of its image lists.
#pragma once

#include <QColor>
#include <QImage>

#include <functional>
#include <string>

class TForm;
class TLabel;
class TWinControl;

// Runs the event loop for at least `ms`, or until `done` holds; true when
// `done` holds at the end (always true without it).
bool RunFor(int ms, const std::function<bool()>& done = nullptr);

// Writes `img` to `path` as PNG and says so on stdout; on failure says so
// on stderr and answers false.
bool SavePng(const QImage& img, const std::string& path);

// A picture of the whole primary screen; an empty image without a screen.
QImage GrabScreen();

// A 16 x 16 picture for the pages' image lists: a rounded square of
// `colour` on a transparent ground with a light inner square; antialiased
// when `smooth`.
QImage SquareIcon(const QColor& colour, bool smooth);

// A label owned by `form` showing `text` at (left, top) of `parent`.
TLabel* AddLabel(TForm* form, TWinControl* parent, const char* text, int left, int top);
