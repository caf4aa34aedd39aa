/*
 * Runs small sources through rewrite_code_body from memory and checks the text written, the depth
 * left and the statement count against values worked out by hand. Most tests hold a table of Case
 * rows and hand it to check_cases, which reads each row in three buffer sizes by way of
 * rewrite_code and then gives the same input and settings to a second, plain implementation,
 * ref_rewrite_code_body. The depth and the count live in a RunState that the caller makes, so a
 * test can inspect it afterwards or pass it on to a second input. What belongs to one file lives
 * in a CodeFile made inside rewrite_code. The last tests bypass the tables for nesting limits,
 * long lines and failing input.
 */
#include "rewrite/code_rule.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/reference.h"

namespace {

// What one run leaves behind. The output stream writes into `output` through a pointer, so the
// struct has to stay in place until the stream is flushed. `end` holds the result of the last
// call, which is not kPaused, as the loop in rewrite_code goes on for that one.
struct CodeRun {
  std::string output;
  BodyEnd end;
};

// One file's body by the code rule, from memory, `chunk` bytes per fill.
CodeRun rewrite_code(const std::string& input, RunState* state,
                     std::size_t chunk = IN_CAP, const CodeStyle& style = {}) {
  InStream in;
  OutStream out;
  CodeRun run;
  // Made anew for each input, so an open comment, an open conditional, a kept region or open
  // frames cannot reach the next one. The depth and the count can, because `state` belongs to the
  // caller; LexingStartsAfreshInEveryFile leans on this difference.
  CodeFile file;
  file.style = style;
  open_input_memory(&in, reinterpret_cast<const unsigned char*>(input.data()),
                    input.size(), chunk);
  open_output_string(&out, &run.output);
  do {
    // Moved ahead before each call to one byte past what is written, which asks for a pause as
    // soon as there is new output. The next call then has to go on from what `state`, `file` and
    // the two streams remember, so anything kept merely in local variables of the body would show
    // up as wrong text.
    out.pause_at = out.written + 1;
    run.end = rewrite_code_body(&in, &out, state, &file);
  } while (run.end == BodyEnd::kPaused);
  // Must come before `run` is returned: bytes the stream still holds reach run.output here, and a
  // comparison without it could miss the end of the text.
  flush_output(&out);
  return run;
}

// One row of a table. `rule` serves as a label in a failure's trace and has no effect on the run.
// The texts are std::string so that a row can be put together from pieces, such as seventy braces
// in a row. Lines have to stay under the limit that applies without --long-lines: 198 bytes and a
// line feed pass, 199 do not.
struct Case {
  const char* rule;
  std::string input;
  std::string output;
  // Openers less closers in code, times the step, so it can be negative: one "{" and two "}" at 3
  // columns give -3. Of a conditional's branches the first one counts, as "#endif" takes up the
  // depth at that branch's end.
  std::int64_t indent_after;  // columns, `step` per level
  // One for each "{" and one for each ";" in code; closers add nothing. So a "for (;;)" with the
  // body "x;" gives 3, and "f() {", "x;", "}" gives 2. Branches of a conditional are all counted,
  // unlike for the depth, and braces and semicolons in directives are not.
  std::int64_t statements;
};

// Every case starts at depth 0, is read in several buffer sizes, and must
// agree with the plain reference; `step` columns per level.
void check_cases(const Case* cases, std::size_t count,
                 const CodeStyle& style = {}, std::int64_t step = 3) {
  for (std::size_t k = 0; k < count; ++k) {
    const Case& c = cases[k];
    // IN_CAP reads these short inputs with the fewest fills. One byte per fill puts a buffer's end
    // between any two bytes, for example between "/" and "*" or between CR and LF, and 7 bytes end
    // a fill at places that shift from line to line. The result must be the same in all three.
    for (std::size_t chunk : {IN_CAP, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.rule) + ", chunk " + std::to_string(chunk));
      // Made inside the loop over the sizes: the depth and the count add up from call to call, so
      // with one state for the row the second size would start at the first one's depth.
      RunState state;
      state.indent_step = step;
      CodeRun run = rewrite_code(c.input, &state, chunk, style);
      EXPECT_EQ(BodyEnd::kInputDone, run.end);
      EXPECT_EQ(c.output, run.output);
      EXPECT_EQ(c.indent_after, state.indent);
      EXPECT_EQ(c.statements, state.statement_count);
      // The reference gets a state of its own, since it moves depth and count along too. Its
      // numbers are not compared here, just its text; LongLines compares all three.
      RunState plain;
      plain.indent_step = step;
      // The reference has a settings type of its own, so the style is copied field by field. A
      // field added to CodeStyle needs a line here as well, otherwise the reference would run with
      // its default for it and disagree on the rows that set it.
      RefCodeFile file;
      file.tabs = style.tabs;
      file.tab_width = style.tab_width;
      file.case_labels = style.case_labels;
      file.continuation = style.continuation;
      file.list_indent = style.list_indent;
      file.file_continuation = style.file_continuation;
      file.cxx_continuation = style.cxx_continuation;
      file.access_indent = style.access_indent;
      file.cxx_access_indent = style.cxx_access_indent;
      std::string plain_out;
      RefInput ref{reinterpret_cast<const unsigned char*>(c.input.data()),
                   c.input.size(), 0};
      ref_rewrite_code_body(&ref, &plain_out, &plain, &file);
      // Compared with the hand-written text and not with run.output, so a failure shows which of
      // the two strayed. If both fail with the same text, the row itself is the likelier place to
      // look.
      EXPECT_EQ(c.output, plain_out) << "the reference disagrees";
    }
  }
}

// Hides braces, quotes and semicolons in things that are not code and lets a plain line follow. If
// the "{" in "x; // {" were counted, the next line would move to column 3 and the depth would end
// at 3 instead of 0, so a mistake shows in the text and in the numbers.
TEST(CodeRule, WhatCounts) {
  // Where the columns cannot tell, the count does: in "n = 1'000'000; m = 0xFF'FF;" a quote taken
  // for a character constant would swallow the last ";" and give 3 statements instead of 4. Where
  // a raw string must not open, as after a delimiter of 17 bytes, the "{" on the next line is the
  // witness: swallowed by a raw string, it would leave the depth at 0 instead of 3.
  static const Case cases[] = {
      {"code braces count", "f() {\nx;\n}\n", "f() {\n   x;\n}\n", 0, 2},
      {"not in a block comment", "/* { */\nx;\n", "/* { */\nx;\n", 0, 1},
      {"a block comment spans lines and does not nest",
       "/* /* {\n} */ {\nx;\n", "/* /* {\n   } */ {\n   x;\n", 3, 2},
      {"not in a line comment", "x; // {\ny;\n", "x; // {\ny;\n", 0, 2},
      {"not in a string", "s = \"{\\\"{\";\nx;\n", "s = \"{\\\"{\";\nx;\n", 0,
       2},
      {"an unclosed string ends at the line end", "s = \"{\n{\nx;\n",
       "s = \"{\n{\n   x;\n", 3, 2},
      {"not in a character constant", "c = '{'; d = '\\'';\n{\nx;\n",
       "c = '{'; d = '\\'';\n{\n   x;\n", 3, 4},
      {"a prefix belongs to the literal", "s = u8\"{\"; t = L'}';\nx;\n",
       "s = u8\"{\"; t = L'}';\nx;\n", 0, 3},
      {"a raw string spans lines", "s = R\"x(\n} \" )\" {\n)x\";\ny;\n",
       "s = R\"x(\n} \" )\" {\n)x\";\ny;\n", 0, 2},
      {"u8R, uR, UR and LR prefixes", "a = LR\"(})\"; b = u8R\"(})\";\nx;\n",
       "a = LR\"(})\"; b = u8R\"(})\";\nx;\n", 0, 3},
      {"a prefix preceded by a letter is not one",
       "a = xR\"(\";\n{\ny;\n", "a = xR\"(\";\n{\n   y;\n", 3, 3},
      {"a delimiter of 17 bytes opens an ordinary string",
       "a = R\"aaaaaaaaaaaaaaaaa(\";\n{\n", "a = R\"aaaaaaaaaaaaaaaaa(\";\n{\n",
       3, 2},
      {"a delimiter with a blank opens an ordinary string",
       "a = R\"a b(\";\n{\n", "a = R\"a b(\";\n{\n", 3, 2},
      {"a text block", "t = \"\"\" \t\n  { \\\"\"\" }\n  \"\"\";\nx;\n",
       "t = \"\"\" \t\n  { \\\"\"\" }\n  \"\"\";\nx;\n", 0, 2},
      {"\"\"\" with text after it is no text block", "t = \"\"\"a\";\n{\n",
       "t = \"\"\"a\";\n{\n", 3, 2},
      {"not in a directive", "#define F { x; }\ny;\n",
       "#define F { x; }\ny;\n", 0, 1},
      {"a directive continued by a backslash", "#define F {\\\n  x; }\ny;\n",
       "#define F {\\\n   x; }\ny;\n", 0, 1},
      {"a comment inside a directive carries it on",
       "#define F /* a\n  */ {\ny;\n",
       "#define F /* a\n           */ {\ny;\n", 0, 1},
      {"digit separators are no character constants",
       "n = 1'000'000; m = 0xFF'FF;\n{\nx;\n",
       "n = 1'000'000; m = 0xFF'FF;\n{\n   x;\n", 3, 4},
      {"an exponent sign stays in the number", "d = 1e+5'0; c = '{';\n{\n",
       "d = 1e+5'0; c = '{';\n{\n", 3, 3},
      {"a quote after a name opens a constant", "x = a'{';\n{\n",
       "x = a'{';\n{\n", 3, 2},
      {"a backslash continues a line comment", "// a \\\n{\nx;\n",
       "// a \\\n{\nx;\n", 0, 1},
      {"a backslash before CR LF continues a string", "s = \"{\\\r\n}\";\nx;\n",
       "s = \"{\\\r\n}\";\nx;\n", 0, 2},
  };
  check_cases(cases, std::size(cases));
}

// Most lines are code with comments and plain literals, which the stage
// reads from the line's masks; these cases sit where that reading must
// hand a line to the full lexer or must get an interplay right.
TEST(CodeRule, CommentsAndLiteralsWithinALine) {
  // Seventy bytes are more than a 64-byte word, so neither run fits in one. In the row that uses
  // them the literal's braces take bytes 5 to 74 of the line and cross byte 64, and the comment's
  // closers take bytes 81 to 150 and cross byte 128. What is open at the end of one word therefore
  // has to be carried into the next.
  const std::string braces(70, '{'), closers(70, '}');
  static const Case cases[] = {
      {"comment openers in literals, quotes in comments",
       "s = \"/*{\"; /* \"{ */ t = '\"'; {\nx;\n",
       "s = \"/*{\"; /* \"{ */ t = '\"'; {\n   x;\n", 3, 4},
      {"a division, and /*/ that does not close",
       "a = b / c; /*/ { */ {\nx;\n", "a = b / c; /*/ { */ {\n   x;\n", 3, 3},
      {"a quote in a line comment", "x; // \"{\n{\ny;\n",
       "x; // \"{\n{\n   y;\n", 3, 3},
      {"a literal and a comment across 64-byte words",
       "s = \"" + braces + "\"; /* " + closers + " */ {\nx;\n",
       "s = \"" + braces + "\"; /* " + closers + " */ {\n   x;\n", 3, 3},
      {"a comment left open after a literal", "s = \"*/\"; /* {\n} */ {\nx;\n",
       "s = \"*/\"; /* {\n             } */ {\n   x;\n", 3, 3},
      {"an empty string and an empty constant", "s = \"\"; c = ''; {\nx;\n",
       "s = \"\"; c = ''; {\n   x;\n", 3, 4},
      {"an escape in a constant", "c = '\\\\'; d = '{'; {\nx;\n",
       "c = '\\\\'; d = '{'; {\n   x;\n", 3, 4},
  };
  check_cases(cases, std::size(cases));
}

// Covers how the closers at the start of a line set its column, while closers further on change
// the depth from the next line on. Blanks between leading closers do not end the run of them, but
// another byte does: a CR before the "}" makes the line stay at column 3.
TEST(CodeRule, HowACodeLineIsIndented) {
  // The depth may fall below 0 and is kept as it is; just the written column stops at 0. In the
  // row that starts with two lone "}" the depth goes to -6, "x;" is written at 0, two "{" bring
  // the depth back to -3 and then 0, and so "y;" stands at 0 and not at 6.
  static const Case cases[] = {
      {"} else { moves out", "{\n} else {\nx;\n}\n",
       "{\n} else {\n   x;\n}\n", 0, 3},
      {"}} moves out two levels", "{{\nx;\n}}\n", "{{\n      x;\n}}\n", 0, 3},
      {"} } with a blank between", "{{\n} }\n", "{{\n} }\n", 0, 2},
      {"a } after code stays", "{\nx = 1; }\ny;\n", "{\n   x = 1; }\ny;\n", 0,
       3},
      {"a whole block stays", "{\n{ x = 1; }\n}\n",
       "{\n   { x = 1; }\n}\n", 0, 3},
      {"int v[] = {1, 2}; stays", "{\nint v[] = {1, 2};\n}\n",
       "{\n   int v[] = {1, 2};\n}\n", 0, 3},
      {"a lone CR is no blank", "{\n\r}\n}\n", "{\n   \r}\n}\n", -3, 1},
      {"depth falls below 0 and carries on", "}\n}\nx;\n{\n{\ny;\n",
       "}\n}\nx;\n{\n{\ny;\n", 0, 4},
      {"leading tabs become spaces", "{\n\t\tx;\n", "{\n   x;\n", 3, 2},
  };
  check_cases(cases, std::size(cases));
}

// A line inside an open "(" or "[" goes under the text after the innermost one, or, when nothing
// but blanks or a comment follows the bracket on its line, a fixed way in. That way depends on the
// place: a level in a block, two at file level and in the condition of an if or while, so that the
// lines stand apart from the body below.
TEST(CodeRule, ContinuationsInsideParentheses) {
  // Columns are taken from the line as written, not as read, and count tabs. In the row with a
  // tab, "f(a," starts at column 3 and ends at 7, the tab reaches column 8, "g(" takes 8 and 9,
  // and so "c" goes under "b" at 10. In the if row the statement is at 3, its condition's next
  // line at 9 and its body at 6.
  static const Case cases[] = {
      {"text after ( : one column right of it", "f(a,\nb);\n",
       "f(a,\n  b);\n", 0, 1},
      {"the innermost open one", "g(a, h(b,\nc));\n", "g(a, h(b,\n       c));\n",
       0, 1},
      {"( ending its line in a block: one level in",
       "{\nx = f(\na);\n}\n", "{\n   x = f(\n      a);\n}\n", 0, 2},
      {"and at file level two, apart from the body that may follow",
       "int f(\nint a)\n{\nx = g(\na);\n}\n",
       "int f(\n      int a)\n{\n   x = g(\n      a);\n}\n", 0, 2},
      {"in the condition of an if, two levels, apart from its body",
       "{\nif (\na) {\nx;\n}\nwhile (f(\nb))\ny;\n}\n",
       "{\n   if (\n         a) {\n      x;\n   }\n   while (f(\n         b))\n      y;\n}\n",
       0, 4},
      {"a ( after one that ended its line: one level in from its own line",
       "int f(\ng(\na));\n", "int f(\n      g(\n         a));\n", 0, 1},
      {"a comment after ( is no text", "f( /* c */\na);\n",
       "f( /* c */\n      a);\n", 0, 1},
      {"[ as (", "x = v[i +\nj];\n", "x = v[i +\n      j];\n", 0, 1},
      {"a line starting with ) goes where the line of its ( went",
       "{\nf(\na\n);\n}\n", "{\n   f(\n      a\n   );\n}\n", 0, 2},
      {"columns count tabs as written", "{\nf(a,\tg(b,\nc));\n}\n",
       "{\n   f(a,\tg(b,\n          c));\n}\n", 0, 2},
      {"a ( in a comment or a literal opens nothing",
       "f(\"(\", /* ( */ a,\nb);\n",
       "f(\"(\", /* ( */ a,\n  b);\n", 0, 1},
  };
  check_cases(cases, std::size(cases));
  // From 8 columns a level on, a function's parameters go one level in at
  // file level too, under an extern "C" as well.
  static const Case wide[] = {
      {"a function's parameters at 8 columns a level",
       "static int f(\nint a)\n{\nx = g(\na);\n}\n",
       "static int f(\n        int a)\n{\n        x = g(\n                a);\n}\n",
       0, 2},
      {"in an extern \"C\" block", "extern \"C\" {\nint f(\nint a);\n}\n",
       "extern \"C\" {\nint f(\n        int a);\n}\n", 0, 2},
  };
  // The default style stays in force, whose continuation of -1 means one level, so the argument
  // inside "g(" goes to 8 + 8 = 16. The step is the last argument, hence the empty braces for the
  // style before it.
  check_cases(wide, std::size(wide), {}, 8);
}

// A condition's closing parenthesis, an "else" or a "do" that ends its line opens a body one level
// in, which lasts for one statement. A comment after the condition does not use the body up, and a
// "{" on the next line takes the body's place instead of standing inside it.
TEST(CodeRule, BodiesWithoutBraces) {
  // The ";" that ends a statement ends the bodies around it as well: with "if (a)" at column 3 and
  // "if (b)" at 6, "x;" goes to 9 and the next "y;" straight back to 3. An "else" goes back to the
  // column of its if. A condition over lines keeps its own column, 7 for the "b" under "a", while
  // the body follows the if and goes to 6.
  static const Case cases[] = {
      {"if (x) then one statement", "{\nif (x)\ny;\nz;\n}\n",
       "{\n   if (x)\n      y;\n   z;\n}\n", 0, 3},
      {"else", "{\nif (x)\ny;\nelse\nz;\nw;\n}\n",
       "{\n   if (x)\n      y;\n   else\n      z;\n   w;\n}\n", 0, 4},
      {"else if chains", "{\nif (a)\nx;\nelse if (b)\ny;\nelse\nz;\n}\n",
       "{\n   if (a)\n      x;\n   else if (b)\n      y;\n   else\n      z;\n}\n",
       0, 4},
      {"nested bodies end together", "{\nif (a)\nif (b)\nx;\ny;\n}\n",
       "{\n   if (a)\n      if (b)\n         x;\n   y;\n}\n", 0, 3},
      {"for, while and do",
       "{\nfor (;;)\nx;\nwhile (a)\ny;\ndo\nz;\nwhile (b);\n}\n",
       "{\n   for (;;)\n      x;\n   while (a)\n      y;\n   do\n      z;\n"
       "   while (b);\n}\n",
       0, 7},
      {"a brace on the next line takes the body's place",
       "{\nif (x)\n{\ny;\n}\nz;\n}\n",
       "{\n   if (x)\n   {\n      y;\n   }\n   z;\n}\n", 0, 4},
      {"a condition over lines", "{\nif (a &&\nb)\nx;\n}\n",
       "{\n   if (a &&\n       b)\n      x;\n}\n", 0, 2},
      {"} else then one statement", "{\nif (a) {\nx;\n} else\ny;\nz;\n}\n",
       "{\n   if (a) {\n      x;\n   } else\n      y;\n   z;\n}\n", 0, 5},
      {"a comment after the condition", "{\nif (x) // c\ny;\n}\n",
       "{\n   if (x) // c\n      y;\n}\n", 0, 2},
      {"a statement on the same line is no body", "{\nif (x) y;\nz;\n}\n",
       "{\n   if (x) y;\n   z;\n}\n", 0, 3},
      {"a word ending in do is no do", "{\nundo\nx;\n}\n",
       "{\n   undo\n      x;\n}\n", 0, 2},
      {"if constexpr then one statement",
       "{\nif constexpr (a)\nif (b)\nx;\ny;\n}\n",
       "{\n   if constexpr (a)\n      if (b)\n         x;\n   y;\n}\n", 0, 3},
      {"else if constexpr",
       "{\nif (a)\nx;\nelse if constexpr (b)\nif (c)\ny;\nz;\n}\n",
       "{\n   if (a)\n      x;\n   else if constexpr (b)\n      if (c)\n"
       "         y;\n   z;\n}\n",
       0, 4},
      {"constexpr alone before ( is no if", "{\nf(constexpr (a)\n);\n}\n",
       "{\n   f(constexpr (a)\n   );\n}\n", 0, 2},
  };
  check_cases(cases, std::size(cases));
}

// A label's column depends on the style, and the statements below it go one level in from the
// label in both layouts. The delicate part is the "{" after a label, whose column depends on
// whether it shares the label's line, follows it directly or comes after something else.
TEST(CodeRule, SwitchAndCaseLabels) {
  // With labels at the switch's own column, 0 here, "case 1: {" puts its body at 3 and its "}" at
  // 0. A "{" alone on the next line goes to 3 instead, its body to 6, as at column 0 it would
  // stand where the switch's own closing brace does.
  static const Case at_switch[] = {
      {"labels at the switch's level, statements one deeper",
       "switch (x) {\ncase 1:\ny;\nbreak;\ndefault:\nz;\n}\n",
       "switch (x) {\ncase 1:\n   y;\n   break;\ndefault:\n   z;\n}\n", 0, 4},
      {"case X: { adds no level", "switch (x) {\ncase 1: {\ny;\n}\ncase 2:\nz;\n}\n",
       "switch (x) {\ncase 1: {\n   y;\n}\ncase 2:\n   z;\n}\n", 0, 4},
      {"the switch's brace on the next line",
       "switch (x)\n{\ncase 1:\ny;\n}\n", "switch (x)\n{\ncase 1:\n   y;\n}\n",
       0, 2},
      {"a Java arrow label", "switch (x) {\ncase A -> {\ny;\n}\n}\n",
       "switch (x) {\ncase A -> {\n   y;\n}\n}\n", 0, 3},
      {"a { alone under a label at the switch's level goes a level in",
       "switch (x) {\ncase 1:\n{\ny;\n}\n}\n",
       "switch (x) {\ncase 1:\n   {\n      y;\n   }\n}\n", 0, 3},
      {"default as a word elsewhere is no label",
       "{\ndefault_x = 1;\n}\n", "{\n   default_x = 1;\n}\n", 0, 2},
  };
  check_cases(at_switch, std::size(at_switch));
  // Labels go to column 3 and statements to 6. A "{" alone directly under the label stands at 3,
  // its body at 6, and "break;" after its "}" at 6 again. Blank lines between label and brace
  // change nothing, but a comment line or a statement there does, and the brace then goes to 6. A
  // ":" that ends a "?:" line makes no label, so the "{ 1 }" after it stays at 6.
  static const Case inside[] = {
      {"labels one level inside",
       "switch (x) {\ncase 1:\ny;\ndefault: {\nz;\n}\n}\n",
       "switch (x) {\n   case 1:\n      y;\n   default: {\n      z;\n   }\n}\n",
       0, 4},
      {"a { alone under a label stands where the label does",
       "switch (x) {\ncase 1:\n{\ny;\n}\nbreak;\n}\n",
       "switch (x) {\n   case 1:\n   {\n      y;\n   }\n      break;\n}\n",
       0, 4},
      {"also under a default label with a comment and blank lines",
       "switch (x) {\ndefault: /* c */\n\n{ y;\nz;\n}\n}\n",
       "switch (x) {\n   default: /* c */\n\n   { y;\n      z;\n   }\n}\n",
       0, 4},
      {"but after a comment line under the label a level in",
       "switch (x) {\ncase 1:\n// d\n{\ny;\n}\n}\n",
       "switch (x) {\n   case 1:\n      // d\n      {\n         y;\n      }\n}\n",
       0, 3},
      {"but a { after a statement under it opens a level deeper",
       "switch (x) {\ncase 1:\ny;\n{\nz;\n}\n}\n",
       "switch (x) {\n   case 1:\n      y;\n      {\n         z;\n      }\n}\n",
       0, 4},
      {"as does one after a ?: line ending in :",
       "switch (x) {\ncase 1:\ny = a ? b :\n{ 1 };\n}\n",
       "switch (x) {\n   case 1:\n      y = a ? b :\n      { 1 };\n}\n",
       0, 3},
  };
  CodeStyle style;
  style.case_labels = CaseLabels::kInside;
  check_cases(inside, std::size(inside), style);
}

TEST(CodeRule, CommentsBeforeCaseLabels) {
  // A comment line in a switch, where no statement is under way, that only
  // comments lead from to a case label stands at the label's column: it is
  // on the case below it. One that says the case before falls through, or
  // leads to anything else, stays with the statements.
  static const std::string long_comment = "/*\n" + std::string(
      "* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n") + "*/\n";
  // The short and the long comment lie on either side of LABEL_LOOK_AHEAD. A line of stars and
  // text takes 27 bytes with its line feed, so 19 of them make 513, more than the 512 looked at;
  // the long comment has more than that and stays with the statements at column 3, while the short
  // one stays below and goes to the label's column 0.
  static const Case at_switch[] = {
      {"a block comment before a label",
       "switch (x) {\ncase 1:\ny;\nbreak;\n/* two */\ncase 2:\nz;\n}\n",
       "switch (x) {\ncase 1:\n   y;\n   break;\n/* two */\ncase 2:\n   z;\n}\n",
       0, 4},
      {"line comments before default",
       "switch (x) {\ncase 1:\ny;\n// the others\n// and more\ndefault:\nz;\n}\n",
       "switch (x) {\ncase 1:\n   y;\n// the others\n// and more\ndefault:\n"
       "   z;\n}\n",
       0, 3},
      {"a comment between two labels",
       "switch (x) {\ncase 1:\n// and\ncase 2:\nz;\n}\n",
       "switch (x) {\ncase 1:\n// and\ncase 2:\n   z;\n}\n", 0, 2},
      {"its lines follow its opener",
       "switch (x) {\ncase 1:\ny;\n/*\n* two\n*/\ncase 2:\nz;\n}\n",
       "switch (x) {\ncase 1:\n   y;\n/*\n * two\n */\ncase 2:\n   z;\n}\n", 0,
       3},
      {"comments of a line each, blanks after them",
       "switch (x) {\ncase 1:\ny;\n/* a */ /* b */  \r\n// c\r\ncase 2:\n}\n",
       "switch (x) {\ncase 1:\n   y;\n/* a */ /* b */  \r\n// c\r\ncase 2:\n}\n",
       0, 2},
      {"a Java arrow label",
       "switch (x) {\ncase A -> y();\n// B\ncase B -> z();\n}\n",
       "switch (x) {\ncase A -> y();\n// B\ncase B -> z();\n}\n", 0, 3},
      {"a comment that falls through stays",
       "switch (x) {\ncase 1:\ny;\n/* fall through */\ncase 2:\nz;\n}\n",
       "switch (x) {\ncase 1:\n   y;\n   /* fall through */\ncase 2:\n   z;\n}\n",
       0, 3},
      {"FALLTHRU, in capitals",
       "switch (x) {\ncase 1:\ny;\n// FALLTHRU\ncase 2:\n}\n",
       "switch (x) {\ncase 1:\n   y;\n   // FALLTHRU\ncase 2:\n}\n", 0, 2},
      {"falls-through on a later line of the comment",
       "switch (x) {\ncase 1:\ny;\n/* done,\n* Falls-through. */\ncase 2:\n}\n",
       "switch (x) {\ncase 1:\n   y;\n   /* done,\n    * Falls-through. */\n"
       "case 2:\n}\n",
       0, 2},
      {"a comment before a statement",
       "switch (x) {\ncase 1:\n// one\ny;\n}\n",
       "switch (x) {\ncase 1:\n   // one\n   y;\n}\n", 0, 2},
      {"a blank line before the label",
       "switch (x) {\ncase 1:\ny;\n// two\n\ncase 2:\nz;\n}\n",
       "switch (x) {\ncase 1:\n   y;\n   // two\n\ncase 2:\n   z;\n}\n", 0, 3},
      {"a blank line inside the comment",
       "switch (x) {\ncase 1:\ny;\n/* two\n\n*/\ncase 2:\n}\n",
       "switch (x) {\ncase 1:\n   y;\n/* two\n\n */\ncase 2:\n}\n", 0, 2},
      {"code after the comment on its line",
       "switch (x) {\ncase 1:\ny;\n/* two */ z;\ncase 2:\n}\n",
       "switch (x) {\ncase 1:\n   y;\n   /* two */ z;\ncase 2:\n}\n", 0, 3},
      {"code after a later line's comment",
       "switch (x) {\ncase 1:\ny;\n/* two\n*/ z;\ncase 2:\n}\n",
       "switch (x) {\ncase 1:\n   y;\n   /* two\n    */ z;\ncase 2:\n}\n", 0, 3},
      {"a directive before the label",
       "switch (x) {\ncase 1:\ny;\n// two\n#if A\ncase 2:\n#endif\nz;\n}\n",
       "switch (x) {\ncase 1:\n   y;\n   // two\n#if A\ncase 2:\n#endif\n   z;\n"
       "}\n",
       0, 3},
      {"a line comment a backslash carries on",
       "switch (x) {\ncase 1:\ny;\n// two \\\ncase 2:\nz;\n}\n",
       "switch (x) {\ncase 1:\n   y;\n   // two \\\ncase 2:\n   z;\n}\n", 0, 3},
      {"a statement under way",
       "switch (x) {\ncase 1:\ny = a +\n// two\nb;\n}\n",
       "switch (x) {\ncase 1:\n   y = a +\n      // two\n      b;\n}\n", 0, 2},
      {"a label within the bytes looked ahead",
       "switch (x) {\ncase 1:\ny;\n/*\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n* text text text text text\n*/\ncase 2:\n}\n",
       "switch (x) {\ncase 1:\n   y;\n/*\n * text text text text text\n * text text text text text\n * text text text text text\n * text text text text text\n * text text text text text\n * text text text text text\n * text text text text text\n * text text text text text\n * text text text text text\n * text text text text text\n */\ncase 2:\n}\n",
       0, 2},
      {"a label past the bytes looked ahead",
       "switch (x) {\ncase 1:\ny;\n" + long_comment + "case 2:\n}\n",
       "switch (x) {\ncase 1:\n   y;\n   /*\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    * text text text text text\n    */\ncase 2:\n}\n",
       0, 2},
  };
  // Run with one byte per fill as well, so the look at the following lines may not depend on how
  // much happened to be in the buffer: the label has to be found, or missed, at the same distance
  // in all three sizes.
  check_cases(at_switch, std::size(at_switch));
  // Tells the label's column from the switch's, which are the same in the table above: the switch
  // is at 0, the label and its comment at 3, the statements at 6.
  static const Case inside[] = {
      {"at the label's column one level inside",
       "switch (x) {\ncase 1:\ny;\n// two\ncase 2:\nz;\n}\n",
       "switch (x) {\n   case 1:\n      y;\n   // two\n   case 2:\n      z;\n}\n",
       0, 3},
  };
  CodeStyle style;
  style.case_labels = CaseLabels::kInside;
  check_cases(inside, std::size(inside), style);
}

// The items of a list are no statements, so a "," leaves the next one at the first one's column
// instead of a continuation further in. Only a designated item, one that starts with ".name =" or
// "[i] =" and has its value on the same line, sends its later lines under that value.
TEST(CodeRule, InitialisersAndLists) {
  // In "[1].x[2] = f(a) |" at column 3 the value starts at 14, and so does the next line. The last
  // row keeps a column below 0: after three lone closers the depth is -9, the item stands at -6
  // and its value 5 further, at -1. The "{" is written at 0, yet the line inside it goes to -1 + 3
  // = 2, not to 3, because the true column is carried on.
  static const Case cases[] = {
      {"items after = { : under the first", "int a[] = { 1,\n2 };\n",
       "int a[] = { 1,\n            2 };\n", 0, 2},
      {"= { ending its line: one level", "int a[] = {\n1,\n2\n};\n",
       "int a[] = {\n   1,\n   2\n};\n", 0, 2},
      {"nested lists", "x = {\n{1,\n2},\n};\n", "x = {\n   {1,\n    2},\n};\n",
       0, 3},
      {"an enum body", "enum e { A,\nB };\n", "enum e { A,\n         B };\n", 0,
       2},
      {"= on the line before", "static int a[] =\n{ 1,\n2 };\n",
       "static int a[] =\n{ 1,\n  2 };\n", 0, 2},
      {"a function returning an enum has a body",
       "enum e\nf(void)\n{\nx;\n}\n", "enum e\nf(void)\n{\n   x;\n}\n", 0, 2},
      {"an enum body's } ends its statement (Java: no ; after it)",
       "class A {\nenum E {\nX\n}\nint y;\n}\n",
       "class A {\n   enum E {\n      X\n   }\n   int y;\n}\n", 0, 3},
      {"another list's } does not", "{\nint a[] = {\n1\n}\n, b;\n}\n",
       "{\n   int a[] = {\n      1\n   }\n      , b;\n}\n", 0, 3},
      {"a designated item's later lines under its value",
       "struct s x = {\n.a = \"b\"\n/* c */\n\"c\"\n\"d\",\n.e = 1,\n.f = 2\n};\n",
       "struct s x = {\n   .a = \"b\"\n        /* c */\n        \"c\"\n        \"d\",\n"
       "   .e = 1,\n   .f = 2\n};\n",
       0, 2},
      {"[i] = and chains of designators",
       "int a[] = {\n[0] = 1 +\n2,\n[1].x[2] = f(a) |\ng,\n3\n};\n",
       "int a[] = {\n   [0] = 1 +\n         2,\n   [1].x[2] = f(a) |\n"
       "              g,\n   3\n};\n",
       0, 2},
      {"not an item without a value after its =, nor other items",
       "x = {\n.a =\n1,\n.b == c\n? 1 : 2,\nd = e\n+ f,\n};\n",
       "x = {\n   .a =\n   1,\n   .b == c\n   ? 1 : 2,\n   d = e\n   + f,\n};\n",
       0, 2},
      {"a value continued past its parentheses, and an item after one "
       "without a comma",
       "x = {\n.a = f(1,\n2) |\n3\n.b = 4\n};\n",
       "x = {\n   .a = f(1,\n          2) |\n        3\n   .b = 4\n};\n", 0,
       2},
      {"nor one after the { on its line",
       "x = { .a = b |\nc, .d = 1 };\n",
       "x = { .a = b |\n      c, .d = 1 };\n", 0, 2},
      {"an item's value left of the margin, after closers never opened",
       "}\n}\n}\n{\n.a = b\n{\nc\n}\n}\n",
       "}\n}\n}\n{\n.a = b\n{\n  c\n}\n}\n", -9, 2},
  };
  check_cases(cases, std::size(cases));
}

// Gathers what ends a statement, what starts one afresh, and which column a brace's body is
// measured from. For an anonymous class or a lambda that starts a continuation line it is that
// line; for other braces it is the line where the statement began.
TEST(CodeRule, LabelsStatementsAndExtern) {
  // In the anonymous class row "B b =" is at 3 and "new B() {" at 6, so the body goes to 9 and its
  // "}" to 6. In the row "if (a &&", "b) {" the second line is at 7, but the body goes to 6, a
  // level from the if at 3. In the last row both ifs stand at 3, since "#else" brings back the
  // frames as they were at the "#if", and "z;" at 6 is the body of the first.
  static const Case cases[] = {
      {"a goto label one level out", "{\nx;\nout:\ny;\n}\n",
       "{\n   x;\nout:\n   y;\n}\n", 0, 3},
      {"public: as a label", "class A {\npublic:\nint x;\n};\n",
       "class A {\npublic:\n   int x;\n};\n", 0, 3},
      {"a statement continued outside parentheses",
       "{\nx = a +\nb;\ny;\n}\n", "{\n   x = a +\n      b;\n   y;\n}\n", 0, 3},
      {"a return type on its own line at file level",
       "static int\nf(void)\n{\nreturn 0;\n}\n",
       "static int\nf(void)\n{\n   return 0;\n}\n", 0, 2},
      {"an annotation ends its own statement",
       "class A {\n@Override\nvoid f() {\n}\n}\n",
       "class A {\n   @Override\n   void f() {\n   }\n}\n", 0, 2},
      {"extern \"C\" { opens no level", "extern \"C\" {\nint f(void);\n}\n",
       "extern \"C\" {\nint f(void);\n}\n", 0, 2},
      {"nor does a namespace", "namespace a {\nint x;\n}\n",
       "namespace a {\nint x;\n}\n", 0, 2},
      {"a lambda's body inside a call", "{\nf(a, () -> {\nx;\n});\n}\n",
       "{\n   f(a, () -> {\n      x;\n   });\n}\n", 0, 4},
      {"an anonymous class on a continuation line: from that line",
       "class A {\nB b =\nnew B() {\nint x;\n};\n}\n",
       "class A {\n   B b =\n      new B() {\n         int x;\n      };\n}\n",
       0, 4},
      {"a lambda's block on a continuation line",
       "{\nR r =\n() -> {\nx;\n};\n}\n",
       "{\n   R r =\n      () -> {\n         x;\n      };\n}\n", 0, 4},
      {"other braces on a continuation line: from the statement",
       "{\nif (a &&\nb) {\nx;\n}\n}\n",
       "{\n   if (a &&\n       b) {\n      x;\n   }\n}\n", 0, 3},
      {"each #else branch starts from the frames of its #if",
       "{\n#if A\nif (x)\n#else\nif (y)\n#endif\nz;\n}\n",
       "{\n#if A\n   if (x)\n#else\n   if (y)\n#endif\n      z;\n}\n", 0, 2},
  };
  check_cases(cases, std::size(cases));
}

// A directive whose first line ends with a backslash: its other lines are
// code of their own, one level in from the directive, and leave the file's
// depth, count and frames as they were.
TEST(CodeRule, ContinuedDirectives) {
  // The counts show that a macro's contents stay out of the file's: a body with "do {" and "f(x);"
  // adds 0, and a "}" in it leaves the depth at 3. In "#define F(x) f(a," the parenthesis is at
  // column 14, so the next line goes to 15. The last row's first line ends inside a comment and
  // not with a backslash, so the lines after the comment are no code of their own and keep their
  // blanks.
  static const Case cases[] = {
      {"one level in from the directive", "{\n#define A \\\n\t  1\nx;\n",
       "{\n#define A \\\n   1\n   x;\n", 3, 2},
      {"one more per brace open in it, a } line one less",
       "#define F(x) \\\ndo { \\\nf(x); \\\n} while (0)\ny;\n",
       "#define F(x) \\\n   do { \\\n      f(x); \\\n   } while (0)\ny;\n", 0,
       1},
      {"a { on the directive's line opens a level from the #",
       "#define F(x) do { \\\nf(x); \\\n} while (0)\n",
       "#define F(x) do { \\\n   f(x); \\\n} while (0)\n", 0, 0},
      {"bodies without braces and parentheses as in code",
       "#define F(x) \\\nif (x) \\\ng(a, \\\nb); \\\nelse \\\nh()\n",
       "#define F(x) \\\n   if (x) \\\n      g(a, \\\n        b); \\\n   else "
       "\\\n      h()\n",
       0, 0},
      {"a parenthesis opened on the directive's line",
       "#define F(x) f(a, \\\nb)\n", "#define F(x) f(a, \\\n               b)\n",
       0, 0},
      {"a statement ends before the backslash",
       "#define A { \\\nf(); \\\ng(); }\n",
       "#define A { \\\n   f(); \\\n   g(); }\n", 0, 0},
      {"a continued #if too",
       "#if defined(A) || \\\n(defined(B) && \\\ndefined(C))\n#endif\n",
       "#if defined(A) || \\\n   (defined(B) && \\\n    defined(C))\n#endif\n",
       0, 0},
      {"the code around it takes up again after its last line",
       "{\nif (x)\n#define A \\\n{ \\\n}\ny;\n}\n",
       "{\n   if (x)\n#define A \\\n   { \\\n   }\n      y;\n}\n", 0, 2},
      {"a comment inside it", "#define A \\\n/* a \\\n* b */ \\\nc\n",
       "#define A \\\n   /* a \\\n    * b */ \\\n   c\n", 0, 0},
      {"its closers never close the file's", "{\n#define A } \\\n}\nx;\n",
       "{\n#define A } \\\n}\n   x;\n", 3, 2},
      {"a backslash alone on its line, as read, parts nothing",
       "#define A \\\n\\\nx; \\\n\\\ny\n",
       "#define A \\\n\\\n   x; \\\n\\\n   y\n", 0, 0},
      {"a directive continued by a comment, not a backslash: as read",
       "#define A /* a\nb */ \\\n\t  c\nx;\n",
       "#define A /* a\n             b */ \\\n\t  c\nx;\n", 0, 1},
  };
  check_cases(cases, std::size(cases));
}

// Blanks after the "#" nest a directive a level per level's columns (as
// "#  define" at 2 columns a level): a macro's lines go in from that level.
TEST(CodeRule, NestedDirectives) {
  // The blanks after the "#" are divided by the step and rounded down: at 2 columns, two blanks
  // make one level and the body goes to 2 + 2 = 4, four blanks make two and give 6, and a single
  // blank makes none and gives 2. A "}" whose "{" stood on the directive's line goes back to the
  // directive's level, column 2, and not to the margin.
  static const Case cases[] = {
      {"one level in from the level the blanks show",
       "#  define A \\\nf(x)\n", "#  define A \\\n    f(x)\n", 0, 0},
      {"two levels of blanks", "#    define A \\\nf(x)\n",
       "#    define A \\\n      f(x)\n", 0, 0},
      {"a brace open in it, and its } line",
       "#  define F(x) \\\ndo { \\\nf(x); \\\n} while (0)\n",
       "#  define F(x) \\\n    do { \\\n      f(x); \\\n    } while (0)\n",
       0, 0},
      {"a { on the directive's line opens a level from its level",
       "#  define F(x) do { \\\nf(x); \\\n} while (0)\n",
       "#  define F(x) do { \\\n    f(x); \\\n  } while (0)\n", 0, 0},
      {"fewer blanks than a level nest nothing", "# define A \\\nx\n",
       "# define A \\\n  x\n", 0, 0},
      {"a continued #if too", "#  if A && \\\nB\n#  endif\nx;\n",
       "#  if A && \\\n    B\n#  endif\nx;\n", 0, 1},
      {"the code around it as before",
       "{\n#  define A \\\n{ \\\n}\ny;\n}\n",
       "{\n#  define A \\\n    { \\\n    }\n  y;\n}\n", 0, 2},
  };
  check_cases(cases, std::size(cases), {}, 2);
  // The blanks are measured as columns, not bytes. The tab after the "#" runs from column 1 to its
  // stop at 8, which is 7 columns, one whole level of 4, so the body goes to 4 + 4 = 8; the three
  // blanks fall short of a level and give 4.
  static const Case wide[] = {
      {"at 4 columns a level, 3 blanks are no level", "#   define A \\\nx\n",
       "#   define A \\\n    x\n", 0, 0},
      {"a tab after the # reaches its stop", "#\tdefine A \\\nx\n",
       "#\tdefine A \\\n        x\n", 0, 0},
  };
  check_cases(wide, std::size(wide), {}, 4);
}

// Where a continuation has a width of its own (C++ at 2 columns a level),
// the condition of a continued #if or #elif goes on by it, as an expression
// does; a macro's body still goes a level in.
TEST(CodeRule, ContinuedConditions) {
  static const Case cases[] = {
      {"#if", "#if A && \\\nB\n#endif\n", "#if A && \\\n    B\n#endif\n",
       0, 0},
      {"#elif, over more lines", "#if X\n#elif A && \\\nB && \\\nC\n#endif\n",
       "#if X\n#elif A && \\\n    B && \\\n    C\n#endif\n", 0, 0},
      {"inside a parenthesis as before", "#if (A && \\\nB)\n#endif\n",
       "#if (A && \\\n     B)\n#endif\n", 0, 0},
      {"nested by blanks after the #", "#  if A && \\\nB\n#  endif\n",
       "#  if A && \\\n      B\n#  endif\n", 0, 0},
      {"a macro's body a level in", "#define A \\\nx\n",
       "#define A \\\n  x\n", 0, 0},
      {"other directives a level in, as #pragma", "#pragma omp \\\nparallel\n",
       "#pragma omp \\\n  parallel\n", 0, 0},
  };
  CodeStyle cxx;
  // Different from the step of 2 on purpose: with the default of -1 a continuation would be one
  // level, and the conditions and the macro bodies could not be told apart.
  cxx.continuation = 4;
  check_cases(cases, std::size(cases), cxx, 2);
}

// A statement never starts with a designator: a block whose first line
// starts with ".name" holds an initialiser's items, each at the first's
// column (a compound literal).
TEST(CodeRule, DesignatorsOpenAList) {
  // Without the list, ".b = 2," would count as the continuation of ".a = 1," and go a level
  // further in. The macro's row shows just that, with ".a" at 3 and ".b" at 6, whereas the
  // compound literal has both at 6. It is the first line of the block with code that decides: a
  // comment before it does not matter, and a ".5" is a number, not a designator.
  static const Case cases[] = {
      {"a compound literal",
       "{\nx = (struct s){\n.a = 1,\n.b = 2,\n};\ny;\n}\n",
       "{\n   x = (struct s){\n      .a = 1,\n      .b = 2,\n   };\n"
       "   y;\n}\n",
       0, 4},
      {"returned, its { on a line of its own",
       "{\nreturn (struct s)\n{\n.a = 1,\n.b = f(x,\ny),\n};\n}\n",
       "{\n   return (struct s)\n   {\n      .a = 1,\n      .b = f(x,\n"
       "             y),\n   };\n}\n",
       0, 3},
      {"a macro's block stays one, as projects differ on its items",
       "#define S_INIT { \\\n.a = 1, \\\n.b = 2, \\\n}\nx;\n",
       "#define S_INIT { \\\n   .a = 1, \\\n      .b = 2, \\\n}\nx;\n", 0,
       1},
      {"a list nested in it",
       "{\nx = (struct s){\n.a = {\n.b = 2,\n.c = 3,\n},\n.d = 4,\n};\n}\n",
       "{\n   x = (struct s){\n      .a = {\n         .b = 2,\n"
       "         .c = 3,\n      },\n      .d = 4,\n   };\n}\n",
       0, 4},
      {"nor a line after one whose statement was not seen to go on",
       "{\n@A String[] x = f()\n.g()\n.h();\ny;\n}\n",
       "{\n   @A String[] x = f()\n   .g()\n      .h();\n   y;\n}\n", 0, 3},
      {"a comment between",
       "{\nx = (struct s){\n/* c */\n.a = 1,\n.b = 2,\n};\n}\n",
       "{\n   x = (struct s){\n      /* c */\n      .a = 1,\n      .b = 2,\n"
       "   };\n}\n",
       0, 3},
      {"but not a block's later line, nor a number",
       "{\nf(a,\nb);\n.5;\n}\n{\n.5 +\nx;\n}\n",
       "{\n   f(a,\n     b);\n   .5;\n}\n{\n   .5 +\n      x;\n}\n", 0, 5},
  };
  check_cases(cases, std::size(cases));
}

// A backslash and its line feed vanish before the compiler splits tokens:
// when no blank stands before the backslash, the blanks that start the next
// line are all that parts its first token from the last one before, so
// adding them or taking them all away changes what the macro says.
TEST(CodeRule, ContinuedDirectivesKeepTokensApart) {
  // No blank on either side: "p-\\" and ">x" make "p->x"; a blank put
  // before ">" makes "p- >x".
  static const Case joined[] = {
      {"-> split by a backslash", "#define ARROW(p) p-\\\n>x\n",
       "#define ARROW(p) p-\\\n>x\n", 0, 0},
      {"and by a backslash alone on the line between",
       "#define ARROW(p) p-\\\n\\\n>x\n",
       "#define ARROW(p) p-\\\n\\\n>x\n", 0, 0},
  };
  // With 3 columns a level the rule for a macro's lines would put ">x" at column 3. CodeFile's
  // macro_tight keeps the line as read, and it must outlast a line that holds a backslash alone,
  // as the second row shows, because nothing on that line parts the two bytes either.
  check_cases(joined, std::size(joined));
  // Blanks on the next line alone part "t" and "n": at 0 columns a level,
  // taking them away makes "static tn".
  static const Case apart[] = {
      {"blanks after a backslash right after a word",
       "#define DECL(t, n) static t\\\n    n\n",
       "#define DECL(t, n) static t\\\n    n\n", 0, 0},
  };
  check_cases(apart, std::size(apart), {}, 0);
}

// In C, "new" is a name like any other (a common one for a pointer beside
// "old"): a condition continued onto a line that starts with it is no
// anonymous class, and its block goes in from the statement's line.
TEST(CodeRule, NewAsANameInC) {
  // What differs is whether something opened on an earlier line is still open at the "{". In "f("
  // followed by "new B() {" the parenthesis is, so the body goes in from that line, to 6 + 3 = 9.
  // In the if and while rows the conditions are closed by then and the body goes to 6, a level
  // from the statement at 3; measured from "new" at 7 it would go to 10.
  static const Case cases[] = {
      {"a condition's last line starting with new",
       "{\nif (old &&\nnew) {\nx;\n}\n}\n",
       "{\n   if (old &&\n       new) {\n      x;\n   }\n}\n", 0, 3},
      {"new->next as the condition's last line",
       "{\nwhile (a &&\nnew->next) {\nx;\n}\n}\n",
       "{\n   while (a &&\n          new->next) {\n      x;\n   }\n}\n", 0, 3},
      {"a Java object made in a condition's last line",
       "{\nif (m.has(\nnew Key(a, b))) {\nx;\n}\n}\n",
       "{\n   if (m.has(\n         new Key(a, b))) {\n      x;\n   }\n}\n",
       0, 3},
      {"beside an anonymous class, which still opens from its line",
       "{\nB b = f(\nnew B() {\nint y;\n});\n}\n",
       "{\n   B b = f(\n      new B() {\n         int y;\n   });\n}\n",
       0, 4},
  };
  check_cases(cases, std::size(cases));
}

// A macro alone on its line at file level ends its own statement, so what
// follows starts afresh; a line starting with "namespace" always does.
TEST(CodeRule, MacroLinesAtFileLevel) {
  // The column inside the braces tells whether the macro's line ended its statement. After a macro
  // alone, extern "C" begins a statement, its brace opens no level and "int f(void);" stays at 0.
  // If the line before still goes on, the brace belongs to a longer statement and the same line
  // goes to 3, as after "Attr" or "T". Within a function the macro does not end its statement,
  // which puts the body of a macro loop one level in.
  static const Case cases[] = {
      {"a macro name alone", "FMT_EXPORT\nextern \"C\" {\nint f(void);\n}\n",
       "FMT_EXPORT\nextern \"C\" {\nint f(void);\n}\n", 0, 2},
      {"with its arguments, nested",
       "ATTR_2(f(a), (b))  // note\nextern \"C\" {\nint f(void);\n}\n",
       "ATTR_2(f(a), (b))  // note\nextern \"C\" {\nint f(void);\n}\n", 0, 2},
      {"inside extern \"C\" too",
       "extern \"C\" {\nMEM_STATIC\nenum e {\nA,\n};\n}\n",
       "extern \"C\" {\nMEM_STATIC\nenum e {\n   A,\n};\n}\n", 0, 3},
      {"two calls are not one macro",
       "F_A(a) F_B(b)\nextern \"C\" {\nint f(void);\n}\n",
       "F_A(a) F_B(b)\nextern \"C\" {\n   int f(void);\n}\n", 0, 2},
      {"nor is a name with small letters",
       "Attr\nextern \"C\" {\nint f(void);\n}\n",
       "Attr\nextern \"C\" {\n   int f(void);\n}\n", 0, 2},
      {"nor one letter", "T\nextern \"C\" {\nint f(void);\n}\n",
       "T\nextern \"C\" {\n   int f(void);\n}\n", 0, 2},
      {"nor a macro continuing a statement",
       "int a =\nFOO(x)\nextern \"C\" {\nint f(void);\n}\n",
       "int a =\nFOO(x)\nextern \"C\" {\n   int f(void);\n}\n", 0, 2},
      {"inside a function a macro loop keeps its body deeper",
       "{\nTAILQ_FOREACH(a, b, c)\nx(a);\n}\n",
       "{\n   TAILQ_FOREACH(a, b, c)\n      x(a);\n}\n", 0, 2},
      {"a namespace begins a statement of its own",
       "FOO() x\nnamespace a {\nint y;\n}\n",
       "FOO() x\nnamespace a {\nint y;\n}\n", 0, 2},
      {"after a macro name", "FMT_BEGIN_NAMESPACE\nnamespace a {\nint y;\n}\n",
       "FMT_BEGIN_NAMESPACE\nnamespace a {\nint y;\n}\n", 0, 2},
  };
  check_cases(cases, std::size(cases));
}

// A continuation width of its own (Google's style: 2 columns a level, 4 a
// continuation): continued statements, lines after a "(" or a list's "{"
// that ends its line; blocks, bodies and enum bodies keep one level.
TEST(CodeRule, ContinuationWidth) {
  // At a step of 2 and a continuation of 4, "a + b;" goes to 2 + 4 = 6, a list's item at file
  // level to 4 and an enum's to 2. A "{" after "]" can be either kind: in "[&] {" and "[this] {"
  // no name stands before the bracket, and the body goes in by a level, while in "new int[] {" one
  // does, and the items go in by the continuation.
  static const Case cases[] = {
      {"a continued statement", "{\nint x =\na + b;\n}\n",
       "{\n  int x =\n      a + b;\n}\n", 0, 2},
      {"after a ( that ends its line", "{\nfoo(\nx);\n}\n",
       "{\n  foo(\n      x);\n}\n", 0, 2},
      {"under a ( that text follows, as before", "{\nfn(a,\nb);\n}\n",
       "{\n  fn(a,\n     b);\n}\n", 0, 2},
      {"a list's { that ends its line", "int a[] = {\n1,\n};\n",
       "int a[] = {\n    1,\n};\n", 0, 2},
      {"an enum body keeps one level", "enum e {\nA,\n};\n",
       "enum e {\n  A,\n};\n", 0, 2},
      {"a body without braces keeps one level", "if (x)\ny;\n",
       "if (x)\n  y;\n", 0, 1},
      {"an anonymous class on a continuation line",
       "class A {\nB b =\nnew B() {\nint x;\n};\n}\n",
       "class A {\n  B b =\n      new B() {\n        int x;\n      };\n}\n", 0,
       4},
      {"a lambda's body after its captures, in a call",
       "void f() {\ng(a, [&] {\nx;\n});\n}\n",
       "void f() {\n  g(a, [&] {\n    x;\n  });\n}\n", 0, 4},
      {"and after =", "void f() {\nauto h = [this] {\nx;\n};\n}\n",
       "void f() {\n  auto h = [this] {\n    x;\n  };\n}\n", 0, 4},
      {"and starting the line", "void f() {\ng(a,\n[&] {\nx;\n});\n}\n",
       "void f() {\n  g(a,\n    [&] {\n      x;\n  });\n}\n", 0, 4},
      {"an array type's [] then { is a list",
       "void f() {\nx = new int[] {\n1,\n};\n}\n",
       "void f() {\n  x = new int[] {\n      1,\n  };\n}\n", 0, 3},
  };
  CodeStyle google;
  google.continuation = 4;
  check_cases(cases, std::size(cases), google, 2);
}

// A template's head alone on its line ends its own statement, in a class
// as at file level; one that goes on, or holds more, does not.
TEST(CodeRule, TemplateHeads) {
  // The head ends where its "<" closes, which takes counting. In the nested row the first line
  // opens two, "int>," closes one and "class U>" the other, so both later lines stand at column 10
  // under the text after the first "<", and "T g();" starts afresh at 0. The ">" in "sizeof(T) >
  // 4" lies within a parenthesis and is not counted; if it were, the head would close too soon.
  static const Case cases[] = {
      {"in a class", "class a {\ntemplate <typename T>\nvoid f(T t);\n};\n",
       "class a {\n   template <typename T>\n   void f(T t);\n};\n", 0, 3},
      {"with a default that is a template",
       "struct a {\ntemplate <class T = std::vector<int>>\nT g();\n};\n",
       "struct a {\n   template <class T = std::vector<int>>\n   T g();\n};\n",
       0, 3},
      {"a head over two lines: under the text after its <, and what it "
       "declares starts afresh",
       "class a {\ntemplate <typename T,\ntypename U>\nvoid f();\n};\n",
       "class a {\n   template <typename T,\n             typename U>\n"
       "   void f();\n};\n",
       0, 3},
      {"brackets inside it: as before, and their < > do not count",
       "template <typename T,\nE(is<T>::value &&\nsizeof(T) > 4)>\nint f();\n",
       "template <typename T,\n          E(is<T>::value &&\n"
       "            sizeof(T) > 4)>\nint f();\n",
       0, 1},
      {"a nested template's < > do", "template <class T = m<int,\nint>,\nclass U>\nT g();\n",
       "template <class T = m<int,\n          int>,\n          class U>\nT g();\n",
       0, 1},
      {"a < that ends its line: a continuation in",
       "template <\ntypename T>\nvoid f();\n",
       "template <\n   typename T>\nvoid f();\n", 0, 1},
      {"a head closed before the line's end: its statement goes on",
       "template <typename T,\ntypename U> void f(T t,\nU u);\nint x;\n",
       "template <typename T,\n          typename U> void f(T t,\n"
       "                             U u);\nint x;\n",
       0, 2},
      {"not a template head", "class a {\nstd::vector<int>\nf();\n};\n",
       "class a {\n   std::vector<int>\n      f();\n};\n", 0, 3},
  };
  check_cases(cases, std::size(cases));
}

// A header C and C++ share takes the C++ continuation from the line on
// where its code shows C++; C's variables of those names show nothing.
TEST(CodeRule, HeaderShowsCxx) {
  // Before C++ shows, "a;" goes in by a level, to 2 + 2 = 4; after it, "b;" goes to 2 + 4 = 6. At
  // file level the "1;" stays at 0 before "class a;" and the "2;" after it goes to 4. The change
  // works forward from the line that shows it, so what is already written stays as it is. "class
  // *c;", "namespace = 1;" and the words in a comment or in the middle of a line show nothing.
  static const Case cases[] = {
      {"namespace then a name",
       "void f() {\nx =\na;\n}\nnamespace n {\nvoid g() {\ny =\nb;\n}\n}\n",
       "void f() {\n  x =\n    a;\n}\nnamespace n {\nvoid g() {\n  y =\n"
       "      b;\n}\n}\n",
       0, 5},
      {"namespace then {", "namespace{\nvoid g() {\ny =\nb;\n}\n}\n",
       "namespace{\nvoid g() {\n  y =\n      b;\n}\n}\n", 0, 3},
      {"a template's head",
       "void f() {\nx =\na;\n}\ntemplate <typename T>\nvoid g() {\ny =\nb;\n"
       "}\n",
       "void f() {\n  x =\n    a;\n}\ntemplate <typename T>\nvoid g() {\n"
       "  y =\n      b;\n}\n",
       0, 4},
      {"template< too", "template<class T>\nvoid g() {\ny =\nb;\n}\n",
       "template<class T>\nvoid g() {\n  y =\n      b;\n}\n", 0, 2},
      {"class then a name, from its own line on",
       "class a {\nint x =\n1;\n};\n", "class a {\n  int x =\n      1;\n};\n",
       0, 3},
      {"a list's items too", "class a {\nint v[2] = {\n1, 2\n};\n};\n",
       "class a {\n  int v[2] = {\n      1, 2\n  };\n};\n", 0, 4},
      {"C's variables of those names",
       "void f() {\nnamespace = 1;\nclass *c;\nnamespace->x =\na;\n}\n",
       "void f() {\n  namespace = 1;\n  class *c;\n  namespace->x =\n    a;\n"
       "}\n",
       0, 4},
      {"public: a level out until C++ shows",
       "struct s {\npublic:\n};\nclass a {\npublic:\n};\n",
       "struct s {\npublic:\n};\nclass a {\n public:\n};\n", 0, 4},
      {"at file level too, once shown", "int x =\n1;\nclass a;\nint y =\n2;\n",
       "int x =\n1;\nclass a;\nint y =\n    2;\n", 0, 3},
      {"names that start alike",
       "void f() {\nclass_of(x);\ntemplates <b;\nnamespaces n;\nx =\na;\n}\n",
       "void f() {\n  class_of(x);\n  templates <b;\n  namespaces n;\n  x =\n"
       "    a;\n}\n",
       0, 5},
      {"alone on its line", "template\n<class T>\nvoid g() {\ny =\nb;\n}\n",
       "template\n<class T>\nvoid g() {\n  y =\n    b;\n}\n", 0, 2},
      {"in a comment", "// namespace n {\nvoid f() {\nx =\na;\n}\n",
       "// namespace n {\nvoid f() {\n  x =\n    a;\n}\n", 0, 2},
      {"not starting the line",
       "void f() {\nusing namespace std;\nx =\na;\n}\n",
       "void f() {\n  using namespace std;\n  x =\n    a;\n}\n", 0, 3},
  };
  // Leaves `continuation`, `file_continuation` and `access_indent` at -1, so that the layout for C
  // rules first and a switch to the other widths can be seen in the text.
  CodeStyle header;
  header.cxx_continuation = 4;
  header.cxx_access_indent = 1;
  check_cases(cases, std::size(cases), header, 2);
}

// public:, protected: and private: a width of their own right of their
// class (Google's style: 1 column at 2 a level); goto labels a level out.
TEST(CodeRule, AccessIndent) {
  // The width counts from the class's own column and not from the margin: in the nested row "class
  // b {" is at 2, "public:" at 3 and the member at 4. The word has to match whole and be a label,
  // so "publicly:" goes out like a goto label, and "public b {" in a list of bases is a
  // continuation at 4.
  static const Case cases[] = {
      {"in a class", "class a {\npublic:\nint x;\nprivate:\nint y;\n};\n",
       "class a {\n public:\n  int x;\n private:\n  int y;\n};\n", 0, 4},
      {"protected, in a struct in a namespace",
       "namespace n {\nstruct s {\nprotected:\nint x;\n};\n}\n",
       "namespace n {\nstruct s {\n protected:\n  int x;\n};\n}\n", 0, 4},
      {"nested", "class a {\nclass b {\npublic:\nint x;\n};\n};\n",
       "class a {\n  class b {\n   public:\n    int x;\n  };\n};\n", 0, 5},
      {"a goto label a level out", "void f() {\nagain:\nx;\n}\n",
       "void f() {\nagain:\n  x;\n}\n", 0, 2},
      {"a label of a name that starts alike",
       "void f() {\npublicly:\nx;\n}\n", "void f() {\npublicly:\n  x;\n}\n",
       0, 2},
      {"not a label: a base class", "class a :\npublic b {\n};\n",
       "class a :\n    public b {\n};\n", 0, 2},
  };
  CodeStyle google;
  google.continuation = 4;
  google.file_continuation = 4;
  google.access_indent = 1;
  check_cases(cases, std::size(cases), google, 2);
}

// Once a line of a statement starts with ":" (a constructor's
// initializers, a class's bases, the end of a ?:), the statement's later
// lines stand under the code after it.
TEST(CodeRule, UnderTheColon) {
  // With the ":" at column 4 and a blank after it, the first initializer is at 6 and the second
  // goes to 6 as well; three blanks make it 8. Later lines that start with ":" or "?" themselves
  // do not go under the code but back to the first ":", column 6 in the chain rows. A colon alone
  // on its line has no code after it to stand under, so the lines after it stay at 4.
  static const Case cases[] = {
      {"a constructor's initializers", "A::A()\n: a_(1),\nb_(2) {}\n",
       "A::A()\n    : a_(1),\n      b_(2) {}\n", 0, 1},
      {"in a class, and what follows the body",
       "class A {\nA()\n: a_(1),\nb_(2),\nc_(3) {\n}\nint x;\n};\n",
       "class A {\n  A()\n      : a_(1),\n        b_(2),\n        c_(3) {\n  }\n"
       "  int x;\n};\n",
       0, 4},
      {"a bracket continued inside: as before",
       "A::A()\n: a_(1,\n2),\nb_(3) {}\n",
       "A::A()\n    : a_(1,\n         2),\n      b_(3) {}\n", 0, 1},
      {"blanks after the colon", "A::A()\n:   a_(1),\nb_(2) {}\n",
       "A::A()\n    :   a_(1),\n        b_(2) {}\n", 0, 1},
      {"a class's bases", "class A\n: public B,\npublic C {\n};\n",
       "class A\n    : public B,\n      public C {\n};\n", 0, 2},
      {"the end of a ?:, for this statement only",
       "void f() {\nx = c\n? a\n: b +\nd;\ny =\n1;\n}\n",
       "void f() {\n  x = c\n      ? a\n      : b +\n        d;\n  y =\n"
       "      1;\n}\n",
       0, 3},
      {"a ?: chain: each later : where the first stands",
       "void f() {\nx = a ? b\n: c ? d\n: e;\n}\n",
       "void f() {\n  x = a ? b\n      : c ? d\n      : e;\n}\n", 0, 2},
      {"and each later ?", "void f() {\nx = a\n? b\n: c\n? d\n: e;\n}\n",
       "void f() {\n  x = a\n      ? b\n      : c\n      ? d\n      : e;\n}\n",
       0, 2},
      {"a line after a later : goes under it",
       "void f() {\nx = a ? b\n: c ? d\n: e +\ng;\n}\n",
       "void f() {\n  x = a ? b\n      : c ? d\n      : e +\n        g;\n}\n", 0,
       2},
      {"not ::", "void f() {\nx =\n::g() +\n1;\n}\n",
       "void f() {\n  x =\n      ::g() +\n      1;\n}\n", 0, 2},
      {"a colon alone on its line", "A::A()\n:\na_(1),\nb_(2) {}\n",
       "A::A()\n    :\n    a_(1),\n    b_(2) {}\n", 0, 1},
      {"a case label is no such line",
       "void f() {\nswitch (x) {\ncase 1:\ny =\n2;\n}\n}\n",
       "void f() {\n  switch (x) {\n  case 1:\n    y =\n        2;\n  }\n}\n", 0,
       3},
  };
  CodeStyle cxx;
  cxx.continuation = 4;
  cxx.file_continuation = 4;
  check_cases(cases, std::size(cases), cxx, 2);
}

// A line that starts with "<<" after one whose statement goes on goes
// under the first "<<" of that line outside brackets (C++'s output to a
// stream over more lines).
TEST(CodeRule, StreamOutputOverLines) {
  // In "Fatal(ctx) <<" at column 2 the operator is at 13, and the next line goes there; as that
  // line then begins with "<<" at 13, the third one follows suit. The second row goes by the line
  // just before and not by the statement's first: "os << a(b << 1," has its "<<" at 5, but "c) <<
  // d" has its own at 13, and "<< e;" goes to 13.
  static const Case cases[] = {
      {"under the first <<, and each later one",
       "void f() {\nFatal(ctx) << \"cannot open \" << path\n<< \": \" << e\n"
       "<< x;\n}\n",
       "void f() {\n  Fatal(ctx) << \"cannot open \" << path\n"
       "             << \": \" << e\n             << x;\n}\n",
       0, 2},
      {"not one inside brackets, nor <<=",
       "void f() {\nos << a(b << 1,\nc) << d\n<< e;\nx <<= 2\n<< 3;\n}\n",
       "void f() {\n  os << a(b << 1,\n          c) << d\n             << e;\n"
       "  x <<= 2\n      << 3;\n}\n",
       0, 3},
      {"a line before without one, or ending the statement: as before",
       "void f() {\nstd::cout\n<< a\n<< b;\nx;\n<< y;\n}\n",
       "void f() {\n  std::cout\n      << a\n      << b;\n  x;\n  << y;\n}\n",
       0, 4},
      {"not after a blank line or a line ending with an operator; a comment "
       "after the code does not matter",
       "void f() {\nos << a\n\n<< b;\nos << a // c\n<< b;\nos << a +\n<< b;\n}\n",
       "void f() {\n  os << a\n\n      << b;\n  os << a // c\n     << b;\n"
       "  os << a +\n      << b;\n}\n",
       0, 4},
  };
  CodeStyle cxx;
  cxx.continuation = 4;
  check_cases(cases, std::size(cases), cxx, 2);
}

// A string literal that starts a line after one that ended the line
// before goes on with that string, under its first literal (outside
// parentheses, where a line stands after the "(").
TEST(CodeRule, StringGoesOn) {
  // With "x = " at column 3 the literal starts at 7, and the next ones go there instead of a
  // continuation in, at 6. In the row with a directive two strings are under way: inside the macro
  // "ef" goes under "cd" at 7, and after it "gh" goes to 4, under the "ab" from before the
  // directive, whose column had to wait meanwhile.
  static const Case cases[] = {
      {"a continued statement", "f() {\nx = \"ab\"\n\"cd\"\n\"ef\";\ny;\n}\n",
       "f() {\n   x = \"ab\"\n       \"cd\"\n       \"ef\";\n   y;\n}\n", 0, 3},
      {"under the first of the literals ending the line",
       "f() {\nx = \"ab\" \"cd\"\n\"ef\";\n}\n",
       "f() {\n   x = \"ab\" \"cd\"\n       \"ef\";\n}\n", 0, 2},
      {"at file level, where C keeps a continuation at the margin",
       "char *s = \"ab\"\n\"cd\";\nint t =\n1;\n",
       "char *s = \"ab\"\n          \"cd\";\nint t =\n1;\n", 0, 2},
      {"an item of a list", "x = {\n.a = \"ab\"\n\"cd\",\n.b = 1,\n};\n",
       "x = {\n   .a = \"ab\"\n        \"cd\",\n   .b = 1,\n};\n", 0, 2},
      {"a directive between", "f() {\nx = \"ab\"\n#if A\n\"cd\"\n#endif\n\"ef\";\n}\n",
       "f() {\n   x = \"ab\"\n#if A\n       \"cd\"\n#endif\n       \"ef\";\n}\n",
       0, 2},
      {"inside parentheses: after the \"(\", as before",
       "f() {\ng(a, \"ab\"\n\"cd\");\n}\n",
       "f() {\n   g(a, \"ab\"\n     \"cd\");\n}\n", 0, 2},
      {"after a name (a macro's string): as before",
       "f() {\nx = PRE \"ab\"\n\"cd\";\nreturn \"ab\"\n\"cd\";\n}\n",
       "f() {\n   x = PRE \"ab\"\n      \"cd\";\n   return \"ab\"\n      \"cd\";\n}\n",
       0, 3},
      {"after a line ending otherwise: as before",
       "f() {\nx = \"ab\" /* c */\n\"cd\";\ny = \"ab\",\n\"cd\";\n}\n",
       "f() {\n   x = \"ab\" /* c */\n      \"cd\";\n   y = \"ab\",\n      \"cd\";\n}\n",
       0, 3},
      {"or after a comment's line",
       "f() {\nx = \"ab\"\n// c\n\"cd\";\n}\n",
       "f() {\n   x = \"ab\"\n      // c\n      \"cd\";\n}\n", 0, 2},
      {"a line starting a statement is no such line",
       "f() {\nx(\"ab\");\n\"cd\";\n}\n",
       "f() {\n   x(\"ab\");\n   \"cd\";\n}\n", 0, 3},
      {"a continued directive's lines, and the code after it",
       "x = \"ab\"\n#define M \\\ny = \"cd\" \\\n\"ef\"\n\"gh\";\n",
       "x = \"ab\"\n#define M \\\n   y = \"cd\" \\\n       \"ef\"\n    \"gh\";\n", 0,
       1},
      {"a tab after the indentation counts to its stop",
       "f() {\nx =\t\"ab\"\n\"cd\";\n}\n",
       "f() {\n   x =\t\"ab\"\n        \"cd\";\n}\n", 0, 2},
  };
  check_cases(cases, std::size(cases));
  CodeStyle tabs;
  tabs.tabs = true;
  tabs.tab_width = 4;
  // The column is worked out first and then written in tabs: "x = " starts at 8, its literal at
  // 12, and 12 columns are three tabs of 4.
  static const Case tab_cases[] = {
      {"written as tabs, then spaces",
       "f() {\nif (a)\nx = \"ab\"\n\"cd\";\n}\n",
       "f() {\n\tif (a)\n\t\tx = \"ab\"\n\t\t\t\"cd\";\n}\n", 0, 2},
  };
  check_cases(tab_cases, std::size(tab_cases), tabs, 4);
}

// Where a statement continued at file level goes in (C++ and Java), and
// what still ends a statement there.
TEST(CodeRule, FileLevelContinuation) {
  // A name followed by "(" after a return type alone on its line stays at the statement's own
  // column, as it names the function. After "=" or inside a list the same shape is a value, so
  // "f(1);" goes in by 4, and "kMax = 3;" does too, as no parenthesis follows its name. A "{" on a
  // line of its own begins the function's body at the margin, not a continued line.
  static const Case cases[] = {
      {"a continued declaration", "int x =\n1;\n", "int x =\n    1;\n", 0,
       1},
      {"each line of it", "const char* a =\n\"x\"\n\"y\";\nint b;\n",
       "const char* a =\n    \"x\"\n    \"y\";\nint b;\n", 0, 2},
      {"in a namespace", "namespace n {\nusing t =\nint;\n}\n",
       "namespace n {\nusing t =\n    int;\n}\n", 0, 2},
      {"a function's { on its own line stays at the margin",
       "void f()\n{\nx;\n}\n", "void f()\n{\n  x;\n}\n", 0, 2},
      {"a trailing return type", "auto f()\n-> int;\n",
       "auto f()\n    -> int;\n", 0, 1},
      {"a template's head alone ends its statement",
       "template <typename T>\nvoid f();\n", "template <typename T>\nvoid f();\n",
       0, 1},
      {"so does a macro alone", "FMT_BEGIN_NAMESPACE\nint x;\n",
       "FMT_BEGIN_NAMESPACE\nint x;\n", 0, 1},
      {"and an annotation", "@Deprecated\npublic class A {\n}\n",
       "@Deprecated\npublic class A {\n}\n", 0, 1},
      {"inside ( as before", "void f(int a,\nint b);\n",
       "void f(int a,\n       int b);\n", 0, 1},
      {"a function's name after its return type alone stays at the margin",
       "std::unique_ptr<W>\nW::open(int a) {\nx;\n}\n",
       "std::unique_ptr<W>\nW::open(int a) {\n  x;\n}\n", 0, 2},
      {"so after a name, a * or a &",
       "static int\nf(void);\nchar *\ng();\nT&\nh();\n",
       "static int\nf(void);\nchar *\ng();\nT&\nh();\n", 0, 3},
      {"but not a value's name, nor after =",
       "int x =\nf(1);\nconst int\nkMax = 3;\n",
       "int x =\n    f(1);\nconst int\n    kMax = 3;\n", 0, 2},
      {"in a class, a member's name after its return type at the class's level",
       "class A {\nstd::string\nname(int a,\nint b);\nT*\nA::get();\n};\n",
       "class A {\n  std::string\n  name(int a,\n       int b);\n  T*\n  A::get();\n};\n",
       0, 4},
      {"but not after =, nor in a list",
       "class A {\nint x =\nf(1);\nint v[] = {a\nf(1)};\n};\n",
       "class A {\n  int x =\n      f(1);\n  int v[] = {a\n             f(1)};\n};\n",
       0, 5},
  };
  CodeStyle cxx;
  cxx.continuation = 4;
  cxx.file_continuation = 4;
  check_cases(cases, std::size(cases), cxx, 2);
}

// As a .java file is laid out: continuations two levels in, a list's items
// one.
TEST(CodeRule, ListIndentOfItsOwn) {
  // The two widths meet in the last row: "f(" is at 2, its argument "new int[] {" a continuation
  // further at 6, the list's item one list_indent from there at 8, and both the "}," and the next
  // argument "b" at 6. When text follows the "{" neither width applies, and the "2" goes under the
  // "1" at column 13.
  static const Case cases[] = {
      {"a list's { that ends its line: one level",
       "{\nint[] a = {\n1,\n};\n}\n", "{\n  int[] a = {\n    1,\n  };\n}\n",
       0, 3},
      {"nested lists too", "{\nint[][] a = {\n{\n1,\n},\n};\n}\n",
       "{\n  int[][] a = {\n    {\n      1,\n    },\n  };\n}\n", 0, 4},
      {"a list's { that text follows: under the text",
       "{\nint[] a = {1,\n2};\n}\n", "{\n  int[] a = {1,\n             2};\n}\n",
       0, 3},
      {"a continued statement still two levels",
       "{\nx = a\n.b();\n}\n", "{\n  x = a\n      .b();\n}\n", 0, 2},
      {"and a ( that ends its line", "{\nf(\na);\n}\n",
       "{\n  f(\n      a);\n}\n", 0, 2},
      {"a list inside a call after its ( line",
       "{\nf(\nnew int[] {\n1,\n},\nb);\n}\n",
       "{\n  f(\n      new int[] {\n        1,\n      },\n      b);\n}\n", 0,
       3},
  };
  CodeStyle java;
  java.continuation = 4;
  java.list_indent = 2;
  check_cases(cases, std::size(cases), java, 2);
}

// Blanks at the start of these lines are part of a literal's value or of a line the backslash
// carries on, so moving them could change what the program says. Being kept holds for the line
// alone: the "x;" after the directive is back at column 3.
TEST(CodeRule, LinesWrittenAsRead) {
  static const Case cases[] = {
      {"inside a raw string", "{\nR\"(\n\t  a\n)\";\n",
       "{\n   R\"(\n\t  a\n)\";\n", 3, 2},
      {"inside a text block", "{\nt = \"\"\"\n\t  a\n  \"\"\";\n",
       "{\n   t = \"\"\"\n\t  a\n  \"\"\";\n", 3, 2},
      {"a string continued by a backslash", "{\ns = \"a\\\n   b\";\n",
       "{\n   s = \"a\\\n   b\";\n", 3, 2},
      {"a line comment continued by a backslash", "{\n// a\\\n   b\n",
       "{\n   // a\\\n   b\n", 3, 1},
      {"a directive's continuation line of only a backslash",
       "{\n#define A \\\n\t  \\\n1\nx;\n",
       "{\n#define A \\\n\t  \\\n   1\n   x;\n", 3, 2},
      {"kept even when blank", "{\n#define A \\\n   \nx;\n",
       "{\n#define A \\\n   \n   x;\n", 3, 2},
      {"a directive continued inside a comment: the comment's rule",
       "{\n  #define A /* a\n     b */\nx;\n",
       "{\n#define A /* a\n             b */\n   x;\n", 3, 2},
  };
  check_cases(cases, std::size(cases));
}

// Lines inside a block comment: those that start with "*" one column right
// of the "/*" as written, others under the first text after it on its line;
// their own blanks do not count, so stripped or doubled blanks come back.
TEST(CodeRule, LinesInsideBlockComments) {
  static const Case cases[] = {
      {"star lines one column right of their /*",
       "{\n/*\n * a\n */\n", "{\n   /*\n    * a\n    */\n", 3, 1},
      {"stripped blanks come back", "{\n/**\n* a\n*/\nx;\n",
       "{\n   /**\n    * a\n    */\n   x;\n", 3, 2},
      {"doubled blanks too", "{\n      /**\n        * a\n        */\n",
       "{\n   /**\n    * a\n    */\n", 3, 1},
      {"a comment moved left", "        /* a\n         * b */\n",
       "/* a\n * b */\n", 0, 0},
      {"other lines under the first text after the /*",
       "{\n/* a\nb\n\t\t  c */\n", "{\n   /* a\n      b\n      c */\n", 3, 1},
      {"stars after the /* are no text", "/** a\nb */\n", "/** a\n    b */\n",
       0, 0},
      {"nothing after the /*: text and the */ at its column",
       "{\n/*\n    text\n  */\n", "{\n   /*\n   text\n   */\n", 3, 1},
      {"also after /** alone", "/**\n text\n */\n", "/**\ntext\n*/\n", 0, 0},
      {"a */ after a star line goes with the stars",
       "/*\ntext\n* a\n*/\n", "/*\ntext\n * a\n */\n", 0, 0},
      {"a */ when text follows the /* stands one column right",
       "/* a\nb\n*/\n", "/* a\n   b\n */\n", 0, 0},
      {"a */ with code after it", "{\n/*\na\n*/ x;\n",
       "{\n   /*\n   a\n   */ x;\n", 3, 2},
      {"** lines stand under the /*, and so does the */",
       "{\n  /*\n    ** a\n  **\n    */\n", "{\n   /*\n   ** a\n   **\n   */\n",
       3, 1},
      {"the first star line decides", "/*\n * a\n** b\n*/\n",
       "/*\n * a\n ** b\n */\n", 0, 0},
      {"a box's rule of stars is no **", "/*****\n* a *\n*****/\n",
       "/*****\n * a *\n *****/\n", 0, 0},
      {"**/ is no **", "/*\n**/\n", "/*\n **/\n", 0, 0},
      {"every comment decides afresh", "/*\n** a\n*/\n/*\n** b\n*/\n",
       "/*\n** a\n*/\n/*\n** b\n*/\n", 0, 0},
      {"a /* after code", "{\nx = 1; /* a\n* b */\n",
       "{\n   x = 1; /* a\n" + std::string(11, ' ') + "* b */\n", 3, 2},
      {"tabs before the /* reach the next multiple of 8",
       "\tint cap;\t\t/* a,\n\t\t\t   b */\n",
       "int cap;\t\t/* a,\n" + std::string(27, ' ') + "b */\n", 0, 1},
      {"a tab between the /* and its text", "/*\ta\nb */\n",
       "/*\ta\n        b */\n", 0, 0},
      {"a comment opened by a directive line", "  #if A /* a\n    b */\n",
       "#if A /* a\n         b */\n", 0, 0},
      {"a CR LF line end is no text", "{\n/*\r\n* a\r\n*/\r\n",
       "{\n   /*\r\n    * a\r\n    */\r\n", 3, 1},
      {"the lines after a /* the depth put left of the margin",
       "}\n  /* a\n * b */\n", "}\n/* a\n * b */\n", -3, 0},
      {"inside a kept region as read",
       "// zandrove off\n  /* a\n     * b */\n// zandrove on\n",
       "// zandrove off\n  /* a\n     * b */\n// zandrove on\n", 0, 0},
      {"opened on the line that ends a kept region, as read",
       "// zandrove off\n  x; /* zandrove on */ /* a\n * b */\n",
       "// zandrove off\n  x; /* zandrove on */ /* a\n" + std::string(24, ' ') +
           "* b */\n",
       0, 1},
  };
  check_cases(cases, std::size(cases));
}

// With CodeStyle::tabs, indentation is as many tabs as the column allows,
// then spaces; tab_width is also how far a tab inside a line reaches.
TEST(CodeRule, TabsAndTabWidth) {
  // With tabs of 4 and a step of 3 the two never coincide before column 12: depth 6 is a tab and
  // two spaces, 9 two tabs and one space, and a star line at 7 a tab and three spaces. Column 3 is
  // spaces alone, as no whole tab fits.
  static const Case tabbed[] = {
      {"tabs, then spaces", "{\n{\n{\nx;\n}\n}\n}\n",
       "{\n   {\n\t  {\n\t\t x;\n\t  }\n   }\n}\n", 0, 4},
      {"comment lines too", "{\n{\n/*\n* a\n*/\n",
       "{\n   {\n\t  /*\n\t   * a\n\t   */\n", 6, 2},
      {"a tab inside a line reaches a multiple of the tab width",
       "int a;\t/* b\nc */\n", "int a;\t/* b\n\t\t   c */\n", 0, 1},
      {"lines written as read keep their blanks", "{\nR\"(\n  \t a\n)\";\n",
       "{\n   R\"(\n  \t a\n)\";\n", 3, 2},
      {"directives and blank lines get none", "{\n{\n  #if A\n  \n",
       "{\n   {\n#if A\n\n", 6, 2},
  };
  // The three values are taken by position, as tabs, tab_width and case_labels, so the order of
  // CodeStyle's first fields matters here and in the calls below.
  check_cases(tabbed, std::size(tabbed), CodeStyle{true, 4, CaseLabels::kSwitch});
  // Shows that tab_width also counts when spaces are written: "int a;" ends at 6, the tab reaches
  // 8, the comment's text is at 11, and the next line gets 11 spaces. With the default width of 8
  // the outcome would be the same column, as 8 is a stop for both.
  static const Case width_only[] = {
      {"spaces, with tabs of 4 columns", "int a;\t/* b\nc */\n",
       "int a;\t/* b\n           c */\n", 0, 1},
  };
  check_cases(width_only, std::size(width_only),
              CodeStyle{false, 4, CaseLabels::kSwitch});
  // With a tab of one column each column is a stop, so the indentation is tabs throughout, 3 and
  // then 6, with no space left over.
  static const Case one[] = {
      {"a tab of one column", "{\n{\nx;\n", "{\n\t\t\t{\n\t\t\t\t\t\tx;\n", 6, 3},
  };
  check_cases(one, std::size(one), CodeStyle{true, 1, CaseLabels::kSwitch});
}

// At "#else" and "#elif" the depth goes back to the one at the "#if", and at "#endif" it becomes
// the one at the end of the first branch. In the nested row the inner conditional ends at 3, the
// outer "#else" goes back to 0, "{{" makes it 6 and the last "#endif" 3, so "x;" is at 3. The
// count is not turned back: four "{" and one ";" make 5.
TEST(CodeRule, DirectivesAndConditionals) {
  static const Case cases[] = {
      {"directives go to the margin", "{\n    #define X 1\n",
       "{\n#define X 1\n", 3, 1},
      {"two heads of one function open one level",
       "#if A\nvoid f(int a) {\n#else\nvoid f(void) {\n#endif\nx;\n}\n",
       "#if A\nvoid f(int a) {\n#else\nvoid f(void) {\n#endif\n   x;\n}\n", 0,
       3},
      {"each #elif starts where #if did",
       "{\n#ifdef A\n{\n#elif B\n{\n#elifdef C\nx;\n#endif\n",
       "{\n#ifdef A\n   {\n#elif B\n   {\n#elifdef C\n   x;\n#endif\n", 6, 4},
      {"#endif takes the first branch's end",
       "#if A\n{\n#else\n#endif\nx;\n", "#if A\n{\n#else\n#endif\n   x;\n", 3,
       2},
      {"nested conditionals nest",
       "#if A\n#ifndef B\n{\n#else\n{\n#endif\n#else\n{{\n#endif\nx;\n",
       "#if A\n#ifndef B\n{\n#else\n{\n#endif\n#else\n{{\n#endif\n   x;\n", 3,
       5},
      {"#else with no open conditional changes nothing",
       "{\n#else\nx;\n#endif\ny;\n", "{\n#else\n   x;\n#endif\n   y;\n", 3, 3},
      {"# with blanks before the name", "#  if A\n{\n#  else\n{\n# endif\n",
       "#  if A\n{\n#  else\n{\n# endif\n", 3, 2},
      {"a # inside a comment is no directive", "/*\n#if A\n*/ {\nx;\n",
       "/*\n#if A\n*/ {\n   x;\n", 3, 2},
  };
  check_cases(cases, std::size(cases));
}

// Two heads of one function in the branches of the innermost of `levels`
// nested conditionals: they open one level while it steers, two past the
// deepest that does.
TEST(CodeRule, ConditionalsSteerUpToTheirNestingLimit) {
  // Tries the last nesting that is still kept and the first that is merely counted. Both lie far
  // past MAX_SNAPSHOTS, so in the steered case the frames are brought back by closing what the
  // branch opened, not from a stored copy.
  for (std::size_t levels : {MAX_CONDITIONALS, MAX_CONDITIONALS + 1}) {
    SCOPED_TRACE(levels);
    std::string ifs, endifs;
    for (std::size_t k = 0; k < levels; ++k) ifs += "#if A\n";
    // Starts at 1 because the text below already holds the "#endif" of the innermost conditional.
    for (std::size_t k = 1; k < levels; ++k) endifs += "#endif\n";
    bool steered = levels <= MAX_CONDITIONALS;
    RunState state;
    CodeRun run =
        rewrite_code(ifs + "{\n#else\n{\n#endif\n" + endifs + "x;\n", &state);
    // Steered, the second "{" starts from 0 again and "x;" goes to 3. Past the limit "#else"
    // changes nothing, so the second "{" goes to 3 and "x;" to 6.
    EXPECT_EQ(ifs + (steered ? "{\n#else\n{\n" : "{\n#else\n   {\n") +
                  "#endif\n" + endifs + (steered ? "   x;\n" : "      x;\n"),
              run.output);
  }
}

// A line of blanks shrinks to its line end, and a CR before the line feed belongs to that end. A
// last line of blanks without a line feed has no end to keep, so nothing at all is written for it.
// Inside a raw string the blanks are content and stay.
TEST(CodeRule, BlankLines) {
  static const Case cases[] = {
      {"blanks only: the line end alone", "{\n \t \nx;\n", "{\n\n   x;\n", 3,
       2},
      {"CR LF kept", "{\n  \r\n", "{\n\r\n", 3, 1},
      {"a last line of blanks without a line feed", "{\n  ", "{\n", 3, 1},
      {"a blank line inside a comment", "/*\n   \n*/\n", "/*\n\n*/\n", 0, 0},
      {"a blank line inside a raw string is kept", "R\"(\n  \n)\"\n",
       "R\"(\n  \n)\"\n", 0, 0},
  };
  check_cases(cases, std::size(cases));
}

// Lines in a region are kept, but they are still lexed: the "{" in the first row counts, so "x;"
// after the region goes to 6. The line with the "off" marker is itself kept as read, even when an
// "on" follows it there; the last marker on a line decides for the lines after it. An "#else" does
// not undo a marker from the branch before.
TEST(CodeRule, RegionsKeptByHand) {
  static const Case cases[] = {
      {"off to on kept as read, braces still count",
       "{\n   /* zandrove off */\n  a  {\n#define X\n  // zandrove on\nx;\n",
       "{\n   /* zandrove off */\n  a  {\n#define X\n  // zandrove on\n      "
       "x;\n",
       6, 3},
      {"blanks around the marker are trimmed",
       "{\n\t/*\tzandrove off  */\n\tx;\n", "{\n\t/*\tzandrove off  */\n\tx;\n",
       3, 2},
      {"a doc comment is no marker", "{\n/** zandrove off */\n\tx;\n",
       "{\n   /** zandrove off */\n   x;\n", 3, 2},
      {"a marker must begin and end on one line",
       "{\n/* zandrove off\n*/\n  x;\n", "{\n   /* zandrove off\n    */\n   x;\n",
       3, 2},
      {"not closed: to the file's end", "{\n// zandrove off\n x;\n  }\n",
       "{\n// zandrove off\n x;\n  }\n", 0, 2},
      {"conditionals still steer inside",
       "#if A\n// zandrove off\n{\n#else\n// zandrove on\n{\n#endif\nx;\n",
       "#if A\n// zandrove off\n{\n#else\n// zandrove on\n{\n#endif\n   x;\n",
       3, 3},
      {"off and on on one line", "{\n /* zandrove off */ /* zandrove on */\nx;\n",
       "{\n /* zandrove off */ /* zandrove on */\n   x;\n", 3, 2},
      {"a marker inside a string is none", "{\n\"// zandrove off\";\n x;\n",
       "{\n   \"// zandrove off\";\n   x;\n", 3, 3},
  };
  check_cases(cases, std::size(cases));
}

// Real-looking files, whole.
// A namespace opens no level, as extern "C" does.
TEST(CodeRule, CppFileWithRawStringAndDocComment) {
  // Puts many traps in one text: braces in a doc comment, in the raw string, in a character
  // constant and in a string literal, a digit separator, and two heads of one function in a
  // conditional. One brace too many or too few would shift the lines below it. The raw string's
  // lines, its closing one included, keep their blanks.
  const std::string input =
      "#include <string>\n"
      "\n"
      "namespace demo {\n"
      "\n"
      "    /**\n"
      "     * Returns the help text. Braces in it: { and }.\n"
      "     */\n"
      "  std::string help() {\n"
      "        static const char* text = R\"help(\n"
      "Usage: demo {options}\n"
      "  -v   verbose\n"
      ")help\";\n"
      "        if (text[0] == '{') { return \"}\"; }\n"
      "\treturn text;   // not } here\n"
      "    }\n"
      "  \n"
      "  #if defined(FAST)\n"
      "  int run(int n) {\n"
      "  #else\n"
      "  int run(long n) {\n"
      "  #endif\n"
      "      return n > 1'000 ? 1 : 0;\n"
      "  }\n"
      "\n"
      "}  // namespace demo\n";
  const std::string want =
      "#include <string>\n"
      "\n"
      "namespace demo {\n"
      "\n"
      "/**\n"
      " * Returns the help text. Braces in it: { and }.\n"
      " */\n"
      "std::string help() {\n"
      "   static const char* text = R\"help(\n"
      "Usage: demo {options}\n"
      "  -v   verbose\n"
      ")help\";\n"
      "   if (text[0] == '{') { return \"}\"; }\n"
      "   return text;   // not } here\n"
      "}\n"
      "\n"
      "#if defined(FAST)\n"
      "int run(int n) {\n"
      "#else\n"
      "int run(long n) {\n"
      "#endif\n"
      "   return n > 1'000 ? 1 : 0;\n"
      "}\n"
      "\n"
      "}  // namespace demo\n";
  for (std::size_t chunk : {IN_CAP, std::size_t{3}}) {
    RunState state;
    CodeRun run = rewrite_code(input, &state, chunk);
    EXPECT_EQ(want, run.output);
    EXPECT_EQ(0, state.indent);
    // Five "{" (the namespace, help, the if and both heads of run) and four ";" (one after the raw
    // string and three returns).
    EXPECT_EQ(9, state.statement_count);
  }
}

TEST(CodeRule, JavaFileWithTextBlock) {
  // CR LF ends and a text block with doubled braces in it. The block's lines stay as read, tabs
  // included, also the one with the closing quotes and the ";", which still counts because it
  // comes after the quotes.
  const std::string input =
      "class Page {\r\n"
      "\tString html() {\r\n"
      "\t\treturn \"\"\"\r\n"
      "\t\t    <p>{{name}}</p>\r\n"
      "\t\t    \"\"\";\r\n"
      "\t}\r\n"
      "  char open() { return '{'; }\r\n"
      "}\r\n";
  const std::string want =
      "class Page {\r\n"
      "   String html() {\r\n"
      "      return \"\"\"\r\n"
      "\t\t    <p>{{name}}</p>\r\n"
      "\t\t    \"\"\";\r\n"
      "   }\r\n"
      "   char open() { return '{'; }\r\n"
      "}\r\n";
  RunState state;
  CodeRun run = rewrite_code(input, &state);
  EXPECT_EQ(want, run.output);
  EXPECT_EQ(0, state.indent);
  // Three "{" (the class and two methods) and two ";"; the braces in the text block and in the
  // character constant add nothing.
  EXPECT_EQ(5, state.statement_count);
}

TEST(CodeRule, IndentStep) {
  // A step of 0 writes each line at the margin, 1 is the narrowest that still shows depth, and 16
  // puts "x;" at 32, so the widths come from the step and not from a fixed table of small ones.
  for (std::int64_t step : {0, 1, 16}) {
    SCOPED_TRACE(step);
    RunState state;
    state.indent_step = step;
    CodeRun run = rewrite_code("{\n{\nx;\n}\n}\n", &state);
    std::string one(step, ' ');
    EXPECT_EQ("{\n" + one + "{\n" + one + one + "x;\n" + one + "}\n}\n",
              run.output);
    EXPECT_EQ(0, state.indent);
  }
}

TEST(CodeRule, LexingStartsAfreshInEveryFile) {
  RunState state;
  // Ends inside a comment, a conditional and a kept region; the depth
  // alone carries to the next file.
  rewrite_code("#if A\n{\n// zandrove off\n/* open\n", &state);
  EXPECT_EQ(3, state.indent);
  CodeRun next = rewrite_code("x;\n#else\n}\n", &state);
  // Three leftovers would show here. A kept region or an open comment would leave "x;" without its
  // three blanks, and a conditional still open would make "#else" bring the depth back to 0, which
  // the "}" would then take to -3 instead of 0.
  EXPECT_EQ("   x;\n#else\n}\n", next.output);
  EXPECT_EQ(0, state.indent);
}

// Lines of any length with --long-lines: the same rule as short ones, also
// for lines longer than the input buffer, which are read twice.
TEST(CodeRule, LongLines) {
  // Longer than three buffers and not a whole number of them, so the line's end does not fall on a
  // buffer's edge and the bytes after `big` are met in a later fill.
  const std::string big(3 * IN_CAP + 5, 'x');
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"300 bytes", "{\n" + std::string(300, 'a') + ";\n}\n"},
      {"longer than the buffer", "{\n  }" + big + "{ /* a\n   b */\n}\n"},
      {"blanks longer than the buffer",
       "{\n" + std::string(IN_CAP + 9, ' ') + "x;\n}\n"},
      {"a comment opened at its end",
       "{\n\t" + big + ";\t/* a\n\t\t b */\n"},
      {"a comment's text after stars and blanks longer than the buffer",
       "{\n\t/**" + std::string(IN_CAP + 9, ' ') + "\ta\n\t\t b */\n*/\n"},
      {"a raw string across it", "{\nR\"(" + big + ")\";\n  x;\n"},
      {"a directive", "#if A " + big + "\n{\n#else\n{\n#endif\n"},
      {"last line without a line feed", "{\n" + big + "\r"},
      {"blank", "{\n" + std::string(2 * IN_CAP, '\t') + "\r\nx;\n"},
      {"in a comment, after blanks longer than the buffer",
       "{\n/* a\n" + std::string(IN_CAP + 100, ' ') + "\tb */ }\n"},
      {"a directive after blanks longer than the buffer",
       "{\n" + std::string(IN_CAP + 100, ' ') + "#if A\n{\n#else\n{\n#endif\n"},
  };
  for (const auto& c : cases) {
    // The default rule, --code, and --code with tabs of 4 columns.
    for (int mode : {0, 1, 2}) {
      bool code = mode != 0;
      CodeStyle style;
      if (mode == 2) style = {true, 4, CaseLabels::kSwitch};
      for (std::size_t chunk : {IN_CAP, std::size_t{4000}}) {
        SCOPED_TRACE(std::string(c.name) + (code ? ", code" : ", default") +
                     (style.tabs ? ", tabs" : "") + ", chunk " +
                     std::to_string(chunk));
        RunState state, plain;
        // Needed on both states: without it the body stops at such a line with kLineTooLong, as
        // WithoutLongLinesTheLimitStops shows.
        state.long_lines = plain.long_lines = true;
        std::string plain_out;
        // Made again for each run, because the reference reads on from where it is and a used one
        // would be at its end.
        RefInput ref{reinterpret_cast<const unsigned char*>(c.input.data()),
                     c.input.size(), 0};
        CodeRun run;
        if (code) {
          run = rewrite_code(c.input, &state, chunk, style);
          RefCodeFile file;
          // The styles used here differ from a default CodeStyle in these two fields alone, so the
          // others are not copied as check_cases does; a further mode with other settings would
          // need them here.
          file.tabs = style.tabs;
          file.tab_width = style.tab_width;
          ref_rewrite_code_body(&ref, &plain_out, &plain, &file);
        } else {
          InStream in;
          OutStream out;
          open_input_memory(
              &in, reinterpret_cast<const unsigned char*>(c.input.data()),
              c.input.size(), chunk);
          open_output_string(&out, &run.output);
          // One call is enough, as no pause mark is set in this branch; the check for kInputDone
          // below would catch a body that stopped early.
          run.end = rewrite_body(&in, &out, &state);
          flush_output(&out);
          ref_rewrite_body(&ref, &plain_out, &plain);
        }
        EXPECT_EQ(BodyEnd::kInputDone, run.end);
        EXPECT_TRUE(plain_out == run.output);  // too long to print
        EXPECT_EQ(plain.indent, state.indent);
        EXPECT_EQ(plain.statement_count, state.statement_count);
        // Guards against both sides agreeing on nothing: an input with more than blanks in it must
        // have produced some output.
        EXPECT_EQ(without_leading_blanks(c.input) != "",
                  !run.output.empty());
      }
    }
  }
}

// Counts the bytes before the line feed: 199 are too many, 198 pass. The lines before the long one
// are written and counted, the long one leaves no text and no count, and "z;" after it is not
// reached. The second run uses the same state, so a stop does not spoil it for the next input.
TEST(CodeRule, WithoutLongLinesTheLimitStops) {
  RunState state;
  CodeRun run = rewrite_code("x;\n" + std::string(199, 'y') + "\nz;\n", &state);
  EXPECT_EQ(BodyEnd::kLineTooLong, run.end);
  EXPECT_EQ("x;\n", run.output);
  EXPECT_EQ(1, state.statement_count);
  run = rewrite_code(std::string(198, 'y') + "\n", &state);
  EXPECT_EQ(BodyEnd::kInputDone, run.end);
}

TEST(CodeRule, AReadErrorStopsAlsoWithLongLines) {
  // A descriptor opened for writing alone makes read fail at once, whatever the device would give,
  // so no broken file has to be set up.
  int fd = open("/dev/null", O_WRONLY);  // every read fails
  ASSERT_GE(fd, 0);
  for (bool code : {true, false}) {
    InStream in;
    OutStream out;
    std::string output;
    open_input_fd(&in, fd);
    open_output_string(&out, &output);
    RunState state;
    state.long_lines = true;
    CodeFile file;
    // An input that cannot be read comes back as kLineTooLong, not as kInputDone, from both
    // bodies. That matters with --long-lines, where length itself is no reason to stop: the error
    // must not pass for the end of the input or keep the body waiting for more.
    EXPECT_EQ(BodyEnd::kLineTooLong,
              code ? rewrite_code_body(&in, &out, &state, &file)
                   : rewrite_body(&in, &out, &state));
  }
  close(fd);
}

}  // namespace
