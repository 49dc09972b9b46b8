/*
 * Lets Tab complete the command name at the cursor. Opening collects the matching names from both
 * registries; a single match goes straight into the line, otherwise the names are drawn as a grid
 * below the prompt. Key handlers translate keys into actions for cli_shell_completions_render,
 * which fills, draws, moves, applies or closes. They share variants, selected and is_displaying:
 * selected indexes variants, and is_displaying decides whether a handler consumes a key or leaves
 * it to the line editor.
 */
#include "cli_shell_completions.h"

#include <stdio.h>

#include "core/check.h"

// Holds borrowed pointers to the registries, the shell and the line editor, which must outlive it;
// freeing it frees none of them.
struct CliShellCompletions {
    CliRegistry* registries[2];
    CliShell* shell;
    CliShellLine* line;
    VexaVector<CliCommandName> variants;
    // Index into variants. Opening sets it to 0 and move_selection wraps it, so it is in range
    // whenever variants is not empty.
    size_t selected;
    bool is_displaying;
};

namespace {

constexpr size_t kColumns = 3;
constexpr size_t kColumnWidth = 30;

// Terminal column of an item, counted from 1. Item 4 is in grid column 4 % 3 = 1 and so starts at
// 1 * 30 + 1 = 31.
size_t item_column(size_t index) {
    return (index % kColumns) * kColumnWidth + 1;
}

// Items run row by row, so the first items % 3 columns are one row longer. Five items give columns
// of 2, 2 and 1 rows.
size_t rows_in_column(size_t items, size_t column) {
    return items / kColumns + (column < items % kColumns ? 1 : 0);
}

// Where the terminal cursor belongs on the prompt line. With the prompt ">: " (3 characters) and
// position 2 this is column 6.
size_t cursor_column(CliShellCompletions* c) {
    return cli_shell_line_prompt_length(c->line) + cli_shell_line_get_line_position(c->line) + 1;
}

size_t line_end_column(CliShellCompletions* c) {
    return cli_shell_line_prompt_length(c->line) + vexa_string_size(cli_shell_line_get_selected(c->line)) + 1;
}

// Rebuilds variants in registry order, without sorting or removing duplicates. An empty prefix
// matches every command; a cursor in the arguments leaves the list empty.
void fill(CliShellCompletions* c) {
    c->variants.clear();
    CliShellCompletionSegment segment = cli_shell_completions_segment(c);
    if(segment.type != CliShellCompletionSegmentTypeCommand) return;
    const char* editing = vexa_string_get_cstr(cli_shell_line_get_editing(c->line));
    // A view into the editing line's own buffer, so the line must not change until the loops below
    // are done.
    std::string_view prefix(editing + segment.start, segment.length);
    for(CliRegistry* registry : c->registries) {
        cli_registry_lock(registry);
        for(const auto& entry : *cli_registry_get_commands(registry)) {
            if(std::string_view(entry.first.data(), entry.first.size()).starts_with(prefix)) {
                c->variants.push_back(entry.first);
            }
        }
        cli_registry_unlock(registry);
    }
}

// Draws the whole grid from the prompt line and returns the cursor there. The selected cell is
// padded before reverse video ends, so its full width is highlighted.
void full_rerender(CliShellCompletions* c) {
    printf("\n\r");
    const size_t n = c->variants.size();
    for(size_t i = 0; i < n; i++) {
        if(i == c->selected) printf("\x1b[7m");
        printf("%-30s", c->variants[i].c_str());
        if(i == c->selected) printf("\x1b[0m");
        if(i % kColumns == kColumns - 1) printf("\r\n");
    }
    if(n == 0) printf("\x1b[31mno completions\x1b[0m");
    // Clears what a longer list left below, then climbs one row for the opening newline and one
    // for each full row. With 5 names that is 5 / 3 + 1 = 2; with 3 names it is also 2, because
    // the full row ended in a newline.
    printf("\x1b[0J\x1b[%zuA\x1b[%zuG", n / kColumns + 1, cursor_column(c));
    c->is_displaying = true;
}

// Erasing starts just after the text of the line, so the typed command stays while everything
// below it goes.
void close_list(CliShellCompletions* c) {
    printf("\x1b[%zuG\x1b[0J\x1b[%zuG", line_end_column(c), cursor_column(c));
    c->is_displaying = false;
}

// The segment being completed becomes `name`, the line is drawn again.
void replace_segment(CliShellCompletions* c, std::string_view name) {
    cli_shell_line_ensure_not_overwriting_history(c->line);
    CliShellCompletionSegment segment = cli_shell_completions_segment(c);
    VexaString* text = cli_shell_line_get_editing(c->line);
    // The name may be a view cut out of a longer string, with no terminator at its end; the copy
    // gives c_str() one.
    const std::string replacement(name);
    vexa_string_replace_at(text, segment.start, segment.length, replacement.c_str());
    // The line is rewritten from just after the prompt, and the rest of the row is erased in case
    // the old text was longer.
    printf("\x1b[%zuG%s\x1b[0K", cli_shell_line_prompt_length(c->line) + 1, vexa_string_get_cstr(text));
    size_t position = cli_shell_line_get_line_position(c->line);
    // The cursor keeps its distance from the end of the segment. With "  he" and position 4, the
    // segment is 2 long, so inserting "help" gives 4 + 4 - 2 = 6.
    long grown = static_cast<long>(position) + static_cast<long>(name.size()) - static_cast<long>(segment.length);
    cli_shell_line_set_line_position(c->line, grown < 0 ? 0 : static_cast<size_t>(grown));
}

void apply(CliShellCompletions* c) {
    if(c->variants.empty()) return;
    const CliCommandName& name = c->variants[c->selected];
    replace_segment(c, std::string_view(name.data(), name.size()));
}

// Several names: the line grows to what they all begin with, as far as that is longer than
// what was typed.
void extend_to_common_prefix(CliShellCompletions* c) {
    // With one name apply does the work, and with none there is nothing to share.
    if(c->variants.size() < 2) return;
    std::string_view common(c->variants[0].data(), c->variants[0].size());
    for(const CliCommandName& name : c->variants) {
        const std::string_view other(name.data(), name.size());
        size_t n = 0;
        while(n < common.size() && n < other.size() && common[n] == other[n]) n++;
        // Shrinks to what all names so far agree on: "info" and "input" leave "in".
        common = common.substr(0, n);
    }
    if(common.size() > cli_shell_completions_segment(c).length) replace_segment(c, common);
}

// Raw target of a move. Left and Right may return -1 or n, which move_selection wraps. Up from the
// top row goes to the bottom of the column to the left, Down from the bottom of a column to the
// top of the next. With 5 names, Up from 1 gives 0 + 3 * (2 - 1) = 3, and Down from 4 gives 2.
long moved_index(CliShellCompletions* c, CliShellCompletionsAction action) {
    const size_t n = c->variants.size();
    // With fewer than three names some columns are empty; wrapping over cols keeps Up and Down out
    // of them.
    const size_t cols = n < kColumns ? n : kColumns;
    const long current = static_cast<long>(c->selected);
    const size_t x = c->selected % kColumns;
    const size_t y = c->selected / kColumns;
    switch(action) {
    case CliShellCompletionsActionLeft: return current - 1;
    case CliShellCompletionsActionRight: return current + 1;
    case CliShellCompletionsActionUp:
        if(y == 0) {
            size_t column = x == 0 ? cols - 1 : x - 1;
            return static_cast<long>(column + kColumns * (rows_in_column(n, column) - 1));
        }
        return static_cast<long>(x + kColumns * (y - 1));
    case CliShellCompletionsActionDown:
        if(y + 1 < rows_in_column(n, x)) return static_cast<long>(x + kColumns * (y + 1));
        return static_cast<long>(x + 1 < cols ? x + 1 : 0);
    default: vexa_crash(nullptr);
    }
}

// Repaints only the cell that loses the highlight and the one that gains it, so the rest of the
// grid is not sent again.
void move_selection(CliShellCompletions* c, CliShellCompletionsAction action) {
    const size_t n = c->variants.size();
    if(n == 0) return;
    long target = moved_index(c, action);
    if(target > static_cast<long>(n) - 1) target = 0;
    if(target < 0) target = static_cast<long>(n) - 1;
    const size_t old = c->selected;
    const size_t now = static_cast<size_t>(target);
    if(now == old) return;
    printf("\n\r");
    // Items 0 to 2 are in the first row and need no vertical move. The test is required because
    // terminals take a count of 0 as 1.
    if(old > 2) printf("\x1b[%zuB", old / kColumns);
    printf("\x1b[%zuG%-30s", item_column(old), c->variants[old].c_str());
    if(old > 2) printf("\x1b[%zuA", old / kColumns);
    printf("\x1b[1G");
    if(now > 2) printf("\x1b[%zuB", now / kColumns);
    printf("\x1b[%zuG\x1b[7m%-30s\x1b[0m", item_column(now), c->variants[now].c_str());
    printf("\x1b[%zuA\x1b[%zuG", now / kColumns + 1, line_end_column(c));
    c->selected = now;
}

// Shared by the list's keys: while the list is hidden it returns false, so Enter and the arrows
// keep their meaning in the line editor.
bool shown_action(CliShellCompletions* c, CliShellCompletionsAction action) {
    if(!c->is_displaying) return false;
    cli_shell_completions_render(c, action);
    return true;
}

// With the list open, Enter only puts the name into the line; a second Enter reaches the line
// editor and runs it.
bool key_enter(CliKeyCombo, void* context) {
    return shown_action(static_cast<CliShellCompletions*>(context), CliShellCompletionsActionSelect);
}
bool key_up(CliKeyCombo, void* context) {
    return shown_action(static_cast<CliShellCompletions*>(context), CliShellCompletionsActionUp);
}
bool key_down(CliKeyCombo, void* context) {
    return shown_action(static_cast<CliShellCompletions*>(context), CliShellCompletionsActionDown);
}
bool key_left(CliKeyCombo, void* context) {
    return shown_action(static_cast<CliShellCompletions*>(context), CliShellCompletionsActionLeft);
}
bool key_right(CliKeyCombo, void* context) {
    return shown_action(static_cast<CliShellCompletions*>(context), CliShellCompletionsActionRight);
}
bool key_escape(CliKeyCombo, void* context) {
    return shown_action(static_cast<CliShellCompletions*>(context), CliShellCompletionsActionClose);
}
bool key_tab(CliKeyCombo, void* context) {
    CliShellCompletions* c = static_cast<CliShellCompletions*>(context);
    cli_shell_completions_render(c, c->is_displaying ? CliShellCompletionsActionRight : CliShellCompletionsActionOpen);
    return true;
}
// Fallback for keys without a record. It closes an open list but returns false, so the same key
// still acts on the line: a typed letter is inserted.
bool key_other(CliKeyCombo, void* context) {
    CliShellCompletions* c = static_cast<CliShellCompletions*>(context);
    if(c->is_displaying) cli_shell_completions_render(c, CliShellCompletionsActionClose);
    return false;
}

constexpr CliShellKeyComboRecord kRecords[] = {
    {{CliModKeyNo, CliKeyCR}, key_enter},
    {{CliModKeyNo, CliKeyUp}, key_up},
    {{CliModKeyNo, CliKeyDown}, key_down},
    {{CliModKeyNo, CliKeyLeft}, key_left},
    {{CliModKeyNo, CliKeyRight}, key_right},
    {{CliModKeyNo, CliKeyTab}, key_tab},
    {{CliModKeyNo, CliKeyEsc}, key_escape},
};

} // namespace

extern "C" const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    key_other,
    sizeof(kRecords) / sizeof(kRecords[0]),
    kRecords,
};

extern "C" CliShellCompletions* cli_shell_completions_alloc(CliRegistry* registries[2], CliShell* shell,
                                                             CliShellLine* line) {
    vexa_check(registries && registries[0] && registries[1]);
    // The parentheses zero the plain members, so the list starts hidden with selected at 0.
    CliShellCompletions* c = new CliShellCompletions();
    c->registries[0] = registries[0];
    c->registries[1] = registries[1];
    c->shell = shell;
    c->line = line;
    return c;
}

extern "C" void cli_shell_completions_free(CliShellCompletions* completions) {
    vexa_check(completions);
    delete completions;
}

extern "C" CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* c) {
    const VexaString* editing = cli_shell_line_get_editing(c->line);
    size_t end = cli_shell_line_get_line_position(c->line);
    // The position may have been counted on a recalled command that is longer than the editing
    // line, so it is cut to the text.
    if(end > vexa_string_size(editing)) end = vexa_string_size(editing);
    size_t start = 0;
    while(start < end && vexa_string_get_char(editing, start) == ' ') start++;
    for(size_t i = start; i < end; i++) {
        // A space after the first word means the cursor is past the command name: "help" is still
        // completed, "help " is not.
        if(vexa_string_get_char(editing, i) == ' ') return {CliShellCompletionSegmentTypeArguments, 0, 0};
    }
    return {CliShellCompletionSegmentTypeCommand, start, end - start};
}

extern "C" void cli_shell_completions_full_rerender(CliShellCompletions* completions) {
    if(completions->is_displaying) full_rerender(completions);
}

extern "C" void cli_shell_completions_render(CliShellCompletions* c, CliShellCompletionsAction action) {
    switch(action) {
    case CliShellCompletionsActionOpen:
        vexa_check(!c->is_displaying);
        // The list is made from the editing line: a recalled command becomes it first.
        cli_shell_line_ensure_not_overwriting_history(c->line);
        fill(c);
        c->selected = 0;
        if(c->variants.size() == 1) {
            apply(c);
        } else {
            // The shared prefix goes into the line before the grid is drawn, because drawing ends
            // by placing the cursor from the new line position.
            extend_to_common_prefix(c);
            full_rerender(c);
        }
        break;
    case CliShellCompletionsActionClose:
        vexa_check(c->is_displaying);
        close_list(c);
        break;
    case CliShellCompletionsActionUp:
    case CliShellCompletionsActionDown:
    case CliShellCompletionsActionLeft:
    case CliShellCompletionsActionRight:
        move_selection(c, action);
        break;
    case CliShellCompletionsActionSelect:
        // The name is applied first: close_list takes its columns from the line, which must
        // already hold the new text.
        apply(c);
        close_list(c);
        break;
    case CliShellCompletionsActionSelectNoClose:
        apply(c);
        break;
    case CliShellCompletionsActionFullRerender:
        full_rerender(c);
        break;
    }
}
