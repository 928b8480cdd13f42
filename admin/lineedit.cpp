// Line editor adapter over libedit.
#include "lineedit.h"

#include <histedit.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util.h"

namespace {

// History length used until ic_set_history sets another one; a negative max_entries there falls
// back to this value.
constexpr long LINEEDIT_DEFAULT_HISTORY = 200;

// The single editing session of the process; el and hist stay null until the first read from a
// terminal opens them.
struct editor_t {
    EditLine *el = nullptr;
    History *hist = nullptr;
    long history_size = LINEEDIT_DEFAULT_HISTORY;
    bool multiline = false;
    // Backing text for what libedit shows; prompt_of hands out this buffer, so it must stay
    // unchanged during each el_gets call.
    std::string prompt;

    // Gives the terminal back and frees libedit's state when the program ends.
    ~editor_t()
    {
        if (el != nullptr)
            el_end(el);
        if (hist != nullptr)
            history_end(hist);
    }
};

// Static storage, so the destructor above runs at program exit.
editor_t editor;

char *prompt_of(EditLine *) { return editor.prompt.data(); }

// Opens libedit once; later calls return true at once. On false, ic_readline reads that line the
// plain way.
bool editor_open()
{
    if (editor.el != nullptr)
        return true;
    HistEvent ev;
    editor.hist = history_init();
    if (editor.hist == nullptr)
        return false;
    // The size stored by an earlier ic_set_history applies here, since that call may come before
    // any terminal read.
    history(editor.hist, &ev, H_SETSIZE, static_cast<int>(editor.history_size));
    // Repeating the previous line does not fill the history.
    history(editor.hist, &ev, H_SETUNIQUE, 1);
    editor.el = el_init("zuvclient", stdin, stdout, stderr);
    if (editor.el == nullptr)
        return false;
    el_set(editor.el, EL_EDITOR, "emacs");
    el_set(editor.el, EL_SIGNAL, 1);
    // libedit asks prompt_of for the prompt, so setting editor.prompt before el_gets is enough to
    // change it.
    el_set(editor.el, EL_PROMPT, prompt_of);
    el_set(editor.el, EL_HIST, history, editor.hist);
    return true;
}

// An empty string counts as blank; only space, tab and carriage return are blank characters.
bool blank(const char *s)
{
    for (; *s != 0; s++)
        if (*s != ' ' && *s != '\t' && *s != '\r')
            return false;
    return true;
}

// One line from a stream that is not a terminal.
char *plain_readline()
{
    char *buf = nullptr;
    size_t cap = 0;
    // getline allocates buf with malloc and grows it as needed; a negative n means end of input or
    // an error.
    ssize_t n = getline(&buf, &cap, stdin);
    if (n < 0) {
        free(buf);
        return nullptr;
    }
    // Only a trailing line feed is removed; a last line without one is returned as read.
    if (n > 0 && buf[n - 1] == '\n')
        buf[n - 1] = 0;
    return buf;
}

}  // namespace

void ic_set_history(const char *fname, long max_entries)
{
    (void)fname;
    // For example, -1 gives 200; 0 keeps no lines, since ic_readline enters history only when
    // history_size > 0.
    editor.history_size = max_entries < 0 ? LINEEDIT_DEFAULT_HISTORY : max_entries;
    // Before the editor opens, only the stored size changes; editor_open applies it later.
    if (editor.hist != nullptr) {
        HistEvent ev;
        history(editor.hist, &ev, H_SETSIZE, static_cast<int>(editor.history_size));
    }
}

bool ic_enable_multiline(bool enable)
{
    bool previous = editor.multiline;
    editor.multiline = enable;
    return previous;
}

char *ic_readline(const char *prompt_text)
{
    // Output from the previous command appears before the prompt and the wait for input.
    flush_stdout();
    // Not a terminal, or libedit could not be opened: a plain read with no prompt.
    if (!isatty(STDIN_FILENO) || !editor_open())
        return plain_readline();

    editor.prompt = prompt_text != nullptr ? prompt_text : "";
    // For example, "h:1 (top)" becomes "h:1 (top)> ".
    editor.prompt += "> ";
    int count = 0;
    const char *line = el_gets(editor.el, &count);
    if (line == nullptr || count <= 0)
        return nullptr;
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n')
        len--;
    // The line belongs to libedit; the malloc'd copy is what the caller frees.
    char *copy = strndup(line, len);
    if (copy != nullptr && !blank(copy) && editor.history_size > 0) {
        HistEvent ev;
        history(editor.hist, &ev, H_ENTER, copy);
    }
    return copy;
}
