// The shell's line editor: in-memory history, single-line input, one edited
// line per call. On a terminal it edits with libedit; on anything else
// (a pipe, a file) it reads plain lines and shows no prompt.
#pragma once

// History kept in memory only: fname must be NULL (a file is not kept);
// max_entries below 0 keeps the editor's default number of lines.
void ic_set_history(const char *fname, long max_entries);

// Multi-line input on or off; returns the previous setting. Only
// single-line input is offered: turning it on changes nothing.
bool ic_enable_multiline(bool enable);

// Shows the prompt (followed by "> ") and returns the edited line without
// its line feed, allocated with malloc (the caller frees it), or NULL at
// the end of input. Lines that are not blank enter the history.
char *ic_readline(const char *prompt_text);
