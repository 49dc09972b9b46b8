/*
 * Keeps the command line of a shell and its history, and mirrors each edit on the terminal. A key
 * handler updates the state and prints just the escape sequences that bring the screen in step, so
 * line_position and the terminal cursor have to move together. Slot 0 of the history is the line
 * being edited, and history_position says which slot is shown. A recalled command is copied into
 * slot 0 before its first edit, so stored commands keep their text. Enter files the line in the
 * history, runs it through the shell and prints the next prompt.
 */
#include "cli_shell_line.h"

#include <stdio.h>
#include <string.h>

#include "core/check.h"

struct CliShellLine {
    // Slot being shown: 0 is the editing line, higher numbers are older commands.
    size_t history_position;
    // Cursor as an index into the shown line, from 0 to its length; the next character is inserted
    // there.
    size_t line_position;
    // Slots below history_entries hold strings owned by the editor, newest command first after
    // slot 0.
    VexaString* history[CLI_SHELL_LINE_HISTORY_SIZE];
    size_t history_entries;
    CliShell* shell;
    // Nothing here clears it again; it keeps action_enter from printing a prompt after the last
    // command.
    bool about_to_exit;
};

namespace {

constexpr const char* kTrimmed = " \n\r\t";
// A longer prompt is cut to 63 characters. Printing and measuring use the same size, so the
// computed columns still match.
constexpr size_t kPromptSize = 64;

enum CharClass { CharClassWord = 0, CharClassSpace = 1, CharClassOther = 2 };

// Punctuation is a class of its own, so word moves stop on both sides of the dash in "foo-bar".
CharClass char_class(char c) {
    if((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
        return CharClassWord;
    }
    return c == ' ' ? CharClassSpace : CharClassOther;
}

size_t column(CliShellLine* line, size_t position) {
    return cli_shell_line_prompt_length(line) + position + 1;
}

// The format must take exactly two strings, the prompt first and then the shown line.
void print_prompt_and_line(CliShellLine* line, const char* format) {
    char prompt[kPromptSize];
    cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    printf(format, prompt, vexa_string_get_cstr(cli_shell_line_get_selected(line)));
}

// Start of the run of same-class characters that ends at the cursor. Spaces form a run too: in
// "one two", 7 goes to 4, then 3, then 0.
size_t run_left(const VexaString* text, size_t position) {
    if(position == 0) return 0;
    CharClass cls = char_class(vexa_string_get_char(text, position - 1));
    size_t moved = position - 1;
    while(moved > 0 && char_class(vexa_string_get_char(text, moved - 1)) == cls) moved--;
    return moved;
}

// Mirror of run_left, looking at the character under the cursor: in "one two", 0 goes to 3, then
// 4, then 7. At the end of the text it stays put.
size_t run_right(const VexaString* text, size_t position) {
    size_t length = vexa_string_size(text);
    if(position >= length) return position;
    CharClass cls = char_class(vexa_string_get_char(text, position));
    size_t moved = position + 1;
    while(moved < length && char_class(vexa_string_get_char(text, moved)) == cls) moved++;
    return moved;
}

// Discards the unfinished line and leaves any recalled command; the stored commands are not
// touched.
bool action_cancel(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    vexa_string_reset(line->history[0]);
    line->line_position = 0;
    line->history_position = 0;
    printf("^C");
    cli_shell_line_prompt(line);
    return true;
}

// Runs "exit" as if it had been typed, but neither runs nor stores the text on the line, and
// prints no new prompt.
bool action_exit(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    cli_shell_line_set_about_to_exit(line);
    printf("^D");
    VexaString* command = vexa_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, command);
    vexa_string_free(command);
    return true;
}

bool action_enter(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    VexaString* selected = cli_shell_line_get_selected(line);
    vexa_string_trim(selected, kTrimmed);
    if(vexa_string_empty(selected)) {
        line->line_position = 0;
        cli_shell_line_prompt(line);
        return true;
    }

    // A copy is needed: selected points into a history slot that is about to be moved or freed.
    VexaString* command = vexa_string_alloc_set(selected);
    // For text taken from the editing line, looks for an equal stored command, so that typing it
    // again is handled like recalling it.
    if(line->history_position == 0) {
        for(size_t i = 1; i < line->history_entries; i++) {
            if(vexa_string_equal(line->history[i], command)) {
                line->history_position = i;
                break;
            }
        }
    }
    if(line->history_position > 0) {
        // A repeated command moves to the front instead of appearing twice.
        size_t shown = line->history_position;
        // The repeated command replaces whatever draft slot 0 held, and older entries close the
        // gap. With slots draft, c, b, a and b repeated, this leaves b, c, a; the shift below then
        // gives an empty line, b, c, a.
        vexa_string_move(line->history[0], line->history[shown]);
        for(size_t i = shown; i + 1 < line->history_entries; i++) line->history[i] = line->history[i + 1];
        line->history_entries--;
        line->history[line->history_entries] = nullptr;
    }
    // A new command with all ten slots in use drops the oldest. This also guarantees that the
    // shift below has a free slot to write to.
    if(line->history_entries == CLI_SHELL_LINE_HISTORY_SIZE) {
        vexa_string_free(line->history[CLI_SHELL_LINE_HISTORY_SIZE - 1]);
        line->history_entries--;
    }
    // Runs from the top down so that no pointer is overwritten before it has moved up.
    for(size_t i = line->history_entries; i > 0; i--) line->history[i] = line->history[i - 1];
    line->history[0] = vexa_string_alloc();
    line->history_entries++;
    // The editor is reset before the command runs, so it already has an empty line and position 0
    // during execution.
    line->line_position = 0;
    line->history_position = 0;

    // puts adds the newline itself, so "\r\n" is sent and the command's output starts on a fresh
    // row.
    puts("\r");
    cli_shell_execute_command(line->shell, command);
    vexa_string_free(command);
    if(!line->about_to_exit) cli_shell_line_prompt(line);
    return true;
}

// Moves one slot and stops at either end without redrawing. Going newer as far as slot 0 brings
// back the unfinished line.
bool show_history(CliShellLine* line, bool older) {
    size_t position = line->history_position;
    if(older && position + 1 < line->history_entries) position++;
    if(!older && position > 0) position--;
    if(position == line->history_position) return true;
    line->history_position = position;
    // Printing leaves the cursor after the text, which matches the position set next; the final
    // erase removes the tail of a longer line shown before.
    print_prompt_and_line(line, "\x1b[1G%s%s\x1b[0K");
    line->line_position = vexa_string_size(cli_shell_line_get_selected(line));
    return true;
}

bool action_up(CliKeyCombo, void* context) {
    return show_history(static_cast<CliShellLine*>(context), true);
}

bool action_down(CliKeyCombo, void* context) {
    return show_history(static_cast<CliShellLine*>(context), false);
}

bool action_left(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    if(line->line_position > 0) {
        line->line_position--;
        printf("\x1b[1D");
    }
    return true;
}

bool action_right(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    if(line->line_position < vexa_string_size(cli_shell_line_get_selected(line))) {
        line->line_position++;
        printf("\x1b[1C");
    }
    return true;
}

bool action_home(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    line->line_position = 0;
    printf("\x1b[%zuG", column(line, 0));
    return true;
}

bool action_end(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    line->line_position = vexa_string_size(cli_shell_line_get_selected(line));
    printf("\x1b[%zuG", column(line, line->line_position));
    return true;
}

bool action_backspace(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    if(line->line_position == 0) {
        putchar(CliKeyBell);
        return true;
    }
    // Copies a recalled command into slot 0 first. The text is the same, so the position remains
    // valid.
    cli_shell_line_ensure_not_overwriting_history(line);
    VexaString* text = line->history[0];
    line->line_position--;
    vexa_string_replace_at(text, line->line_position, 1, "");
    // Steps back, reprints the tail over the gap and erases the leftover last character. For "abc"
    // with the cursor at 2, it prints "c" and then goes back 1.
    printf("\x1b[1D%s\x1b[0K", vexa_string_get_cstr(text) + line->line_position);
    size_t after = vexa_string_size(text) - line->line_position;
    // Skipped at the end of the line, since a count of 0 would still move the cursor by one.
    if(after > 0) printf("\x1b[%zuD", after);
    return true;
}

// Erases the screen and the scrollback, then draws the line in the top row with the cursor at its
// old position in the text.
bool action_clear_screen(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    char prompt[kPromptSize];
    cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    printf("\x1b[2J\x1b[3J\x1b[1;1H%s%s\x1b[%zuG", prompt, vexa_string_get_cstr(cli_shell_line_get_selected(line)),
           column(line, line->line_position));
    return true;
}

bool action_word_left(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    line->line_position = run_left(cli_shell_line_get_selected(line), line->line_position);
    printf("\x1b[%zuG", column(line, line->line_position));
    return true;
}

bool action_word_right(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    line->line_position = run_right(cli_shell_line_get_selected(line), line->line_position);
    printf("\x1b[%zuG", column(line, line->line_position));
    return true;
}

// Deletes the run that run_left finds, which may be just spaces: in "one two" with the cursor at
// 4, only the space goes.
bool action_delete_word(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    if(line->line_position == 0) return true;
    cli_shell_line_ensure_not_overwriting_history(line);
    VexaString* text = line->history[0];
    size_t start = run_left(text, line->line_position);
    vexa_string_replace_at(text, start, line->line_position - start, "");
    line->line_position = start;
    size_t col = column(line, start);
    printf("\x1b[%zuG%s\x1b[0K\x1b[%zuG", col, vexa_string_get_cstr(text) + start, col);
    return true;
}

// Fallback for keys without a record. Takes printable ASCII without modifiers and reports other
// keys as not consumed.
bool action_insert(CliKeyCombo combo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    if(combo.modifiers != CliModKeyNo || combo.key < 0x20 || combo.key > 0x7E) return false;
    cli_shell_line_ensure_not_overwriting_history(line);
    VexaString* text = line->history[0];
    const char c = static_cast<char>(combo.key);
    if(line->line_position == vexa_string_size(text)) {
        vexa_string_push_back(text, c);
        putchar(c);
    } else {
        const char inserted[2] = {c, '\0'};
        vexa_string_replace_at(text, line->line_position, 0, inserted);
        // Insert mode makes the terminal shift the rest of the row right by itself. It is switched
        // off at once, because the other handlers rely on overwriting.
        printf("\x1b[4h%c\x1b[4l", c);
    }
    line->line_position++;
    return true;
}

// Backspace and DEL share a handler, as terminals differ in which one the Backspace key sends.
// Ctrl+C, Ctrl+D, Ctrl+L and Ctrl+W arrive as the plain control codes ETX, EOT, FF and ETB, hence
// no Ctrl modifier.
constexpr CliShellKeyComboRecord kRecords[] = {
    {{CliModKeyNo, CliKeyETX}, action_cancel},
    {{CliModKeyNo, CliKeyEOT}, action_exit},
    {{CliModKeyNo, CliKeyCR}, action_enter},
    {{CliModKeyNo, CliKeyUp}, action_up},
    {{CliModKeyNo, CliKeyDown}, action_down},
    {{CliModKeyNo, CliKeyLeft}, action_left},
    {{CliModKeyNo, CliKeyRight}, action_right},
    {{CliModKeyNo, CliKeyHome}, action_home},
    {{CliModKeyNo, CliKeyEnd}, action_end},
    {{CliModKeyNo, CliKeyBackspace}, action_backspace},
    {{CliModKeyNo, CliKeyDEL}, action_backspace},
    {{CliModKeyNo, CliKeyFF}, action_clear_screen},
    {{CliModKeyCtrl, CliKeyLeft}, action_word_left},
    {{CliModKeyCtrl, CliKeyRight}, action_word_right},
    {{CliModKeyNo, CliKeyETB}, action_delete_word},
};

} // namespace

extern "C" const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    action_insert,
    sizeof(kRecords) / sizeof(kRecords[0]),
    kRecords,
};

extern "C" CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    // Zeroed by the parentheses, so the unused history slots start as null; slot 0 must exist from
    // the start.
    CliShellLine* line = new CliShellLine();
    line->shell = shell;
    line->history[0] = vexa_string_alloc();
    line->history_entries = 1;
    return line;
}

extern "C" void cli_shell_line_free(CliShellLine* line) {
    vexa_check(line);
    for(size_t i = 0; i < line->history_entries; i++) vexa_string_free(line->history[i]);
    delete line;
}

// The editor keeps ownership. Do not hold the pointer across an Enter, which shifts the slots and
// may free the oldest.
extern "C" VexaString* cli_shell_line_get_selected(CliShellLine* line) {
    return line->history[line->history_position];
}

extern "C" VexaString* cli_shell_line_get_editing(CliShellLine* line) {
    return line->history[0];
}

extern "C" void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line) {
    if(line->history_position == 0) return;
    vexa_string_set(line->history[0], line->history[line->history_position]);
    line->history_position = 0;
}

extern "C" size_t cli_shell_line_get_line_position(CliShellLine* line) {
    return line->line_position;
}

// Neither checks the range nor moves the terminal cursor; the caller must stay within the shown
// line and place the cursor itself.
extern "C" void cli_shell_line_set_line_position(CliShellLine* line, size_t position) {
    line->line_position = position;
}

extern "C" void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    line->about_to_exit = true;
}

extern "C" void cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t size) {
    const char* prompt = cli_shell_get_prompt(line->shell);
    snprintf(buffer, size, "%s>: ", prompt ? prompt : "");
}

// Counts bytes and is used as a column offset, so it fits prompts in which each byte takes one
// column.
extern "C" size_t cli_shell_line_prompt_length(CliShellLine* line) {
    char prompt[kPromptSize];
    cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    return strlen(prompt);
}

// Prints no line text, so it suits a line that has just been emptied. The flush is needed because
// the prompt does not end in a newline.
extern "C" void cli_shell_line_prompt(CliShellLine* line) {
    char prompt[kPromptSize];
    cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    printf("\r\n%s", prompt);
    fflush(stdout);
}

extern "C" void cli_shell_line_full_rerender(CliShellLine* line) {
    char prompt[kPromptSize];
    cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    printf("\x1b[1G%s%s\x1b[0K\x1b[%zuG", prompt, vexa_string_get_cstr(cli_shell_line_get_selected(line)),
           column(line, line->line_position));
}

extern "C" size_t cli_shell_line_history_entries(CliShellLine* line) {
    return line->history_entries;
}

extern "C" VexaString* cli_shell_line_history_at(CliShellLine* line, size_t index) {
    vexa_check(index < line->history_entries);
    return line->history[index];
}
