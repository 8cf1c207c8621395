// Outputs of the DSL control script and the fields they must give, in the
// typed form of the harness. Shared by the parser test and the test over
// the bus, so both check the same table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv::test {

// One row of the table. Both sides are compared as whole strings, so a row fixes the order, type
// and number of the fields as well as their values.
struct dsl_case {
  // Printed when a row fails, to tell which one it was; it plays no part in the comparison.
  std::string_view name;
  std::string output;  // what the script prints on its standard output
  // Numbers appear as signed 32-bit values, so 4294967295 reads as -1 and 4294967294 as -2. Fields
  // stand in the order of their lines, and a key given twice appears twice.
  std::string typed;   // the answer
};

inline std::vector<dsl_case> dsl_cases() {
  // Makes a line longer than one piece of 127 characters. The opening dsl.long=" takes 10 of them,
  // which leaves 117 for the value; the other 73 letters and the closing quote come as a second
  // piece without the prefix and add nothing.
  const std::string a190(190, 'a');
  // Chosen so that the cut falls exactly before dsl.tail=7: dsl.pad=" is 9 characters, and 9 + 118
  // = 127. The next piece then begins with the prefix and counts as a field of its own, so
  // changing this length breaks the case.
  const std::string x118(118, 'x');
  return {
      {"empty output", "", "{}"},
      {"blank lines only", "\n\n  \n", "{}"},
      {"nil is no value, quoted nil is text",
       "dsl.state=nil\ndsl.s2=nil  \t\r\ndsl.quoted=\"nil\"\n", R"({"quoted":"nil"})"},
      {"numbers in base 0",
       "dsl.dec=123\ndsl.hex=0x10\ndsl.HEX=0X1f\ndsl.oct=010\ndsl.zero=0\ndsl.bad_oct=08\n",
       R"({"dec":i32:123,"hex":i32:16,"HEX":i32:31,"oct":i32:8,"zero":i32:0,"bad_oct":i32:0})"},
      {"digits then a unit", "dsl.rate=1024 kbit/s\ndsl.snr=12.5dB\ndsl.hexunit=0x1fzz\n",
       R"({"rate":i32:1024,"snr":i32:12,"hexunit":i32:31})"},
      {"neither digit nor quote first",
       "dsl.neg=-5\ndsl.plus=+5\ndsl.word=Showtime\ndsl.nilx=nilly\ndsl.sp= 5\ndsl.tab=\t\"x\"\n",
       "{}"},
      {"empty values", "dsl.e=\ndsl.blank=   \t\n", "{}"},
      {"quoted strings",
       "dsl.closed=\"Showtime\"\ndsl.open=\"no end\ndsl.lone=\"\ndsl.inner=\"a \"b\" c\"\n"
       "dsl.escape=\"a\\\"b\"\ndsl.eq=\"x=y\"\n",
       R"({"closed":"Showtime","open":"no end","lone":"","inner":"a \"b\" c","escape":"a\\\"b","eq":"x=y"})"},
      {"blanks at the end, also inside quotes",
       "dsl.t1=\"text\"  \t\r\ndsl.t2=\"in side  \"\ndsl.t3=\"open   \ndsl.n=42  \r\n",
       R"({"t1":"text","t2":"in side  ","t3":"open","n":i32:42})"},
      {"prefix is case-sensitive and needs a =",
       "DSL.a=1\nDsl.b=2\nxdsl.c=3\n dsl.d=4\ndsl.noeq\ndsl\n", "{}"},
      {"an empty key names nothing",
       "dsl.=7\ndsl.crlf=42\ndsl.=\"x\"\ndsl.key with space=3\ndsl.==1\n",
       R"({"crlf":i32:42,"key with space":i32:3})"},
      {"keys unchanged, first = splits", "dsl.line 1.rate=7\ndsl.a=b=1\ndsl.k=9=9\n",
       R"({"line 1.rate":i32:7,"k":i32:9})"},
      {"a key twice, in order", "dsl.k=1\ndsl.other=\"x\"\ndsl.k=2\n",
       R"({"k":i32:1,"other":"x","k":i32:2})"},
      {"no newline at the end", "dsl.last=3", R"({"last":i32:3})"},
      {"lines of other forms between", "Line State: UP\ndsl.up=1\n# comment\n\ndsl.down=0\n",
       R"({"up":i32:1,"down":i32:0})"},
      {"200 characters: first 127 only", "dsl.long=\"" + a190 + "\"\ndsl.next=1\n",
       R"({"long":")" + std::string(117, 'a') + R"(","next":i32:1})"},
      {"a piece that begins with the prefix", "dsl.pad=\"" + x118 + "dsl.tail=7\n",
       R"({"pad":")" + x118 + R"(","tail":i32:7})"},
      {"past 4294967295 saturates",
       "dsl.max=4294967295\ndsl.over=4294967296\ndsl.wrap=8589934593\ndsl.hexover=0x100000001\n"
       "dsl.huge=99999999999999999999999999\ndsl.below=4294967294\n",
       R"({"max":i32:-1,"over":i32:-1,"wrap":i32:-1,"hexover":i32:-1,"huge":i32:-1,"below":i32:-2})"},
  };
}

}  // namespace kiv::test
