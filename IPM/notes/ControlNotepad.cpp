#include "IPM/notes/ControlNotepad.h"
