// FormatDateTime: the pattern language that turns a broken-down time into text.
//
// A pattern is a text of letter runs: each run of one repeated letter is one element (d, dd,
// ddd and dddd: day, two-digit day, weekday abbreviation, weekday name; m and mm: month, or
// minute when an hour came before; mmm and mmmm: month names; H and h: 24- and 12-hour hour;
// n: minute; s: second; w: weekday number from Monday 0 to Sunday -1; y and yy: two-digit year,
// yyy and more: the full year; a and aa: a/p or am/pm, A and AA upper case; _ : line feeds;
// D and M: names in capitals). A backslash takes the byte after it literally; any other byte
// stands for itself. Runs of three or more s or w letters format as two. The day and month
// names are English.
//
// Stateless; no lock.
#pragma once

#include <ctime>

#include "platform/types.h"

class CTextBuffer;

// Appends the pattern's text for *pTime; returns 0. A NULL pattern appends nothing.
int FormatDateTime(CTextBuffer* pOut, const struct tm* pTime, LPCSTR pattern);
