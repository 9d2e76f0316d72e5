#pragma once

// Resource ids shared by the resource script and the code that loads them. Plain defines, as
// the resource compiler reads this file too.

// The program icon; the lowest icon id is the one Explorer shows for the file.
#define MORVENHALT_ICON_ID 1
