// The language-file reader and the localizer's state: value syntaxes, code
// pages, section rules, the problems that stop or skip, the message-string
// table and its lookups from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/lang/CodePage.h"
#include "platform/lang/LanguageErrors.h"
#include "platform/lang/LocalizerCore.h"
#include "platform/lang/ReportTexts.h"
#include "platform/lang/uStringUtils.h"

namespace brisklume::ui {
namespace {

using test::TempDir;

// Converts UTF-8 literals to UTF-16, so the expected texts below can be written as ordinary string
// literals.
std::u16string U(std::string_view utf8) { return Utf8ToUtf16(utf8); }

// A language file: the signature line, then the given lines, CR LF ended.
std::string LanguageText(std::initializer_list<std::string_view> lines) {
  // The signature comes first, and each given line follows a CR LF. The result also ends in CR LF,
  // so LanguageText({"[TForm1]"}) gives the signature, "\r\n[TForm1]", then "\r\n".
  std::string text(kLanguageFileSignature);
  for (std::string_view line : lines) text.append("\r\n").append(line);
  return text + "\r\n";
}

// Each test gets its own temporary folder and its own TLocalizerCore. Many tests call Load several
// times on the same core_ and check what stays from earlier loads.
class LanguageFileTest : public ::testing::Test {
 protected:
  // Writes `bytes` as the file `name` in the test folder; returns its path.
  std::u16string Write(const std::string& name, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before Load reads it. Binary mode keeps CR, LF and other raw bytes exactly as
    // given.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return U((dir_ / name).string());
  }
  // With the default name, each call overwrites the same Test.lng, so only the latest bytes are
  // read.
  bool Load(const std::string& bytes, const std::string& name = "Test.lng") {
    return core_.Load(Write(name, bytes));
  }
  // The value of `path` in the section of `className`.
  std::u16string ValueOf(std::u16string_view className, std::u16string_view path) const {
    // Missing sections or entries yield marker strings rather than failing, so the marker shows up
    // in the assertion message. Props and Values are parallel vectors, and the scan returns the
    // value of the first matching path.
    const TResForm* form = core_.FindResForm(className);
    if (form == nullptr) return u"<no section>";
    for (std::size_t i = 0; i < form->Props.size(); ++i)
      if (form->Props[i] == path) return form->Values[i];
    return u"<no entry>";
  }
  std::u16string Message(std::int32_t id) const {
    // "<built-in>" stands for Find giving no value, the case where no translation is used.
    return core_.ResStrings().Find(id).value_or(u"<built-in>");
  }

  TempDir dir_;
  TLocalizerCore core_;
};

// ---------------------------------------------------------------------------
// Value syntaxes

TEST(QuotedValue, DecodesRunsCodesAndParts) {
  // Each case pairs a raw quoted value with its expected decoding. Separate parts are joined with
  // CR, as the 'one' 'two' cases show.
  const struct {
    const char* value;
    std::u16string decoded;
  } cases[] = {
      {"'A'#13#10'B'", u"A\r\nB"},
      {"'It''s'", u"It's"},
      {"'Line'#9'x'", u"Line\tx"},
      {"#1071#1079", u"\u042F\u0437"},  // codes are UTF-16 units
      {"'one' 'two'", u"one\rtwo"},
      {"'one', 'two'", u"one\rtwo"},
      {"'a'x'b'", u"a\rb"},    // any character outside a run ends the part
      {"'abc'   ", u"abc\r"},  // the blanks end a part that trims to nothing
      {"  'x'", u"x"},         // an empty part at the start leaves no trace
      {"''", u""},
      {"", u""},
  };
  // SCOPED_TRACE labels any failure with the input value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(DecodeQuotedValue(U(c.value)), c.decoded);
  }
}

TEST(QuotedValue, MalformedValuesAreRefusedWithTheirText) {
  // The cases cover these inputs: a code followed by a blank and then a run, an unclosed run, a
  // doubled quote that leaves the run open, a bare "#", a "#" without digits, digits followed by a
  // letter, and a code above the UTF-16 unit range. Each must throw TTextError quoting the whole
  // input.
  for (const char* value : {"#13 'x'", "'open", "'a''", "#", "'a'#", "#x", "'a'#13x", "#65536"}) {
    SCOPED_TRACE(value);
    try {
      DecodeQuotedValue(U(value));
      ADD_FAILURE() << "decoded";
    } catch (const TTextError& error) {
      // Only TTextError is caught, so any other exception type escapes and fails the test.
      EXPECT_EQ(error.text(), u"Bad decoded string: \"" + U(value) + u"\"");
    }
  }
}

TEST(HumanizedValue, DividerBecomesTheLineBreak) {
  // The arguments are the value, the divider and the line break. Every whole divider is replaced,
  // so a trailing "<br" without its ">" stays. An empty divider leaves the text unchanged.
  EXPECT_EQ(HumanizeValue(u"Line1\\Line2\\", u"\\", u"\r"), u"Line1\rLine2\r");
  EXPECT_EQ(HumanizeValue(u"a<br>b<br", u"<br>", u"\r\n"), u"a\r\nb<br");
  EXPECT_EQ(HumanizeValue(u"a\\b", u"", u"\r"), u"a\\b");
}

TEST_F(LanguageFileTest, HumanizeBreaksWindowTextsWithCrAndMessagesWithCrLf) {
  // With Humanize=1, values are taken as plain text: quotes are not decoded, and the default
  // divider "\" becomes CR in window entries but CR LF in message strings.
  ASSERT_TRUE(Load(
      LanguageText({"Humanize=1", "[TForm1]", "lbl.Caption=Line1\\Line2",
                    "btn.Caption='quoted' stays", "[RESOURCESTRINGS]", "64905_Ok=Line1\\Line2"})));
  EXPECT_EQ(ValueOf(u"TForm1", u"lbl.Caption"), u"Line1\rLine2");
  EXPECT_EQ(ValueOf(u"TForm1", u"btn.Caption"), u"'quoted' stays");
  EXPECT_EQ(Message(64905), u"Line1\r\nLine2");
}

// Once HumanizeDivider names "<br>", a backslash is no longer a divider and stays in the value as
// written.
TEST_F(LanguageFileTest, HumanizeWithItsOwnDivider) {
  ASSERT_TRUE(
      Load(LanguageText({"Humanize=1", "HumanizeDivider=<br>", "[TForm1]", "lbl.Caption=a<br>b\\c",
                         "[RESOURCESTRINGS]", "64905_Ok=x<br>y"})));
  EXPECT_EQ(ValueOf(u"TForm1", u"lbl.Caption"), u"a\rb\\c");
  EXPECT_EQ(Message(64905), u"x\r\ny");
}

// "yes" does not switch the plain syntax on, so the value is still decoded as quoted text and the
// "|" divider is kept literally.
TEST_F(LanguageFileTest, OnlyHumanizeOneSwitchesThePlainSyntaxOn) {
  ASSERT_TRUE(Load(
      LanguageText({"Humanize=yes", "HumanizeDivider=|", "[TForm1]", "lbl.Caption='a'#13'b|c'"})));
  EXPECT_EQ(ValueOf(u"TForm1", u"lbl.Caption"), u"a\rb|c");
}

// ---------------------------------------------------------------------------
// Lines, entries and sections

TEST_F(LanguageFileTest, LinesEndInCrLfLoneCrOrLoneLf) {
  // After the signature come a lone CR, a lone LF, a CR LF, an empty line, and another lone CR.
  // The empty line adds nothing, and the three entries come out in file order.
  ASSERT_TRUE(Load(std::string(kLanguageFileSignature) +
                   "\r[TForm1]\na.Caption='1'\r\n\r\nb.Caption='2'\rc.Caption='3'"));
  const TResForm* form = core_.FindResForm(u"TForm1");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Props, (std::vector<std::u16string>{u"a.Caption", u"b.Caption", u"c.Caption"}));
  EXPECT_EQ(form->Values, (std::vector<std::u16string>{u"1", u"2", u"3"}));
}

TEST_F(LanguageFileTest, WindowEntryPathsCommentsAndMissingValues) {
  // Four cases are checked: an entry before any section belongs to no form and is not reported, a
  // "{...}" after the path is dropped from the path, a brace inside the value is kept, and a line
  // without "=" gets an empty value.
  ASSERT_TRUE(Load(LanguageText({
      "not.an.entry='before any section'", "[TForm1]", "; a comment", "",
      "lblA.Caption{TLabel}='A'",
      "lblB.Caption='B{=}'",  // a brace in the value belongs to the value
      "lblC.Caption",         // no "=": an empty value
  })));
  const TResForm* form = core_.FindResForm(u"TForm1");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Props,
            (std::vector<std::u16string>{u"lblA.Caption", u"lblB.Caption", u"lblC.Caption"}));
  EXPECT_EQ(form->Values, (std::vector<std::u16string>{u"A", u"B{=}", u""}));
  EXPECT_TRUE(core_.Reports().empty());
}

TEST_F(LanguageFileTest, SectionNamesMatchClassNamesExactly) {
  // A repeated section name gives a separate form rather than a merged one, so three forms exist.
  // FindResForm returns the first of equal names and matches case-sensitively.
  ASSERT_TRUE(Load(LanguageText({"[TForm1]", "a.Caption='upper'", "[tform1]", "a.Caption='lower'",
                                 "[TForm1]", "a.Caption='second'"})));
  EXPECT_EQ(core_.ResForms().size(), 3u);
  EXPECT_EQ(ValueOf(u"TForm1", u"a.Caption"), u"upper");  // the first section of the name
  EXPECT_EQ(ValueOf(u"tform1", u"a.Caption"), u"lower");
  EXPECT_EQ(core_.FindResForm(u"TFORM1"), nullptr);
}

TEST_F(LanguageFileTest, DisabledLinesAreSkippedAndReported) {
  // "(x)" and "(!)" lines are left out of the data and each one adds a report. The "(other)" line
  // is left out too, but it is not reported. Obsolete window lines ask to "remove" and obsolete
  // message lines ask to "delete". The load still succeeds.
  ASSERT_TRUE(Load(LanguageText({
      "[TForm1]",
      "(x)lblOld.Caption='old'",
      "(!)lblNew.Caption='new'",
      "(other)lblOther.Caption='other'",
      "lblA.Caption='A'",
      "[RESOURCESTRINGS]",
      "(x)64880_FilterName='x'",
      "(!)64881_EnterFilterName='y'",
      "64905_Ok='Fine'",
  })));
  EXPECT_EQ(core_.FindResForm(u"TForm1")->Props, std::vector<std::u16string>{u"lblA.Caption"});
  EXPECT_EQ(Message(64880), u"<built-in>");
  EXPECT_EQ(Message(64881), u"<built-in>");
  EXPECT_EQ(Message(64905), u"Fine");
  EXPECT_EQ(core_.Reports(),
            (std::vector<std::u16string>{
                u"Obsolete line in language file:\r\n\"(x)lblOld.Caption='old'\"\r\n"
                u"You have to remove it!",
                u"Untranslated line in language file:\r\n\"(!)lblNew.Caption='new'\"\r\n"
                u"You have to translate it!",
                u"Obsolete line in language file:\r\n\"(x)64880_FilterName='x'\"\r\n"
                u"You have to delete it!",
                u"Untranslated line in language file:\r\n\"(!)64881_EnterFilterName='y'\"\r\n"
                u"You have to translate it!",
            }));
  // LanguageFile holds the path exactly as it was passed to Load.
  EXPECT_EQ(core_.LanguageFile(), U((dir_ / "Test.lng").string()));
}

// ---------------------------------------------------------------------------
// Rejected files and problems that stop the reading

TEST_F(LanguageFileTest, FilesWithoutSignatureOrWithBadCodepageAreRejected) {
  // This file is reloaded before every case, so each failing load starts from the same table and
  // language file.
  const std::u16string good =
      Write("Good.lng",
            LanguageText({"[TForm1]", "a.Caption='good'", "[RESOURCESTRINGS]", "64905_Ok='Good'"}));
  // badSignature picks which of the two report texts the case must produce.
  const struct {
    const char* what;
    std::string bytes;
    bool badSignature;
  } cases[] = {
      {"empty file", "", true},
      {"another first line", "; Some Other File.\r\n[TForm1]\r\na.Caption='x'\r\n", true},
      {"signature not alone on its line", "; Velmorin Language File. \r\n", true},
      {"codepage not a number", LanguageText({"Codepage=12a", "[TForm1]", "a.Caption='x'"}), false},
      {"codepage empty", LanguageText({"Codepage=", "[TForm1]", "a.Caption='x'"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the reports leaves only the failing load's report to compare.
    ASSERT_TRUE(core_.Load(good));
    core_.ClearReports();
    const std::u16string path = Write("Bad.lng", c.bytes);
    EXPECT_FALSE(core_.Load(path));
    const std::u16string expected = c.badSignature ? BadSignatureText(path) : BadCodepageText(path);
    EXPECT_EQ(core_.Reports(), std::vector<std::u16string>{expected});
    EXPECT_TRUE(core_.ResForms().empty());  // dropped at every attempt
    EXPECT_EQ(core_.LanguageFile(), good);  // only a complete load sets it
    EXPECT_EQ(Message(64905), u"Good");     // the table stays
  }
  // Both texts put the path in double quotes after a fixed phrase.
  EXPECT_EQ(BadSignatureText(u"/x/Bad.lng"), u"Bad signature in language file \"/x/Bad.lng\"");
  EXPECT_EQ(BadCodepageText(u"/x/Bad.lng"), u"Bad codepage in language file \"/x/Bad.lng\"");
}

TEST_F(LanguageFileTest, MissingFileIsRejectedLikeOneWithoutSignature) {
  // A file that cannot be opened gives the same report and false result as a file with the wrong
  // first line.
  EXPECT_FALSE(core_.Load(U((dir_ / "Missing.lng").string())));
  EXPECT_EQ(core_.Reports(),
            std::vector<std::u16string>{BadSignatureText(U((dir_ / "Missing.lng").string()))});
}

TEST_F(LanguageFileTest, ProblemsThatStopTheReadingKeepWhatWasReadBefore) {
  const std::u16string good = Write("Good.lng", LanguageText({"[TForm1]", "a.Caption='good'"}));
  const struct {
    const char* what;
    const char* stoppingLine;
    // Each case places one stopping line as the first entry of TForm2, after TForm1 has been read
    // in full. The cases are a deleted-window section, an empty path (also when only a "{...}"
    // comes before "="), and a malformed value. A malformed value's decode error is wrapped in the
    // loading-error text with the file's path.
    std::u16string report;  // with PATH for the file's path
  } cases[] = {
      {"deleted window", "[(x)TOldForm]",
       u"Deleted component in language file:\r\n\"[(x)TOldForm]\"\r\nYou have to remove it!"},
      {"empty path", "='value'", u"Bad line in language file: \"='value'\""},
      {"empty path before a comment", "{TLabel}='value'",
       u"Bad line in language file: \"{TLabel}='value'\""},
      {"malformed value", "b.Caption=#13 'x'",
       u"Error while loading language file \"PATH\"\r\nBad decoded string: \"#13 'x'\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(core_.Load(good));
    core_.ClearReports();
    // Lines after the stopping line, including the whole TForm3 section, must not be read.
    const std::u16string path = Write(
        "Stops.lng", LanguageText({"[TForm1]", "a.Caption='read'", "[TForm2]", c.stoppingLine,
                                   "c.Caption='not read'", "[TForm3]", "d.Caption='not read'"}));
    EXPECT_FALSE(core_.Load(path));
    std::u16string report = c.report;
    // Only the first "PATH" is replaced, and only the malformed-value report contains one.
    if (const auto at = report.find(u"PATH"); at != report.npos) report.replace(at, 4, path);
    EXPECT_EQ(core_.Reports(), std::vector<std::u16string>{report});
    EXPECT_EQ(core_.LanguageFile(), good);
    EXPECT_EQ(ValueOf(u"TForm1", u"a.Caption"), u"read");  // for windows created later
    EXPECT_EQ(ValueOf(u"TForm2", u"c.Caption"), u"<no entry>");
    EXPECT_EQ(core_.FindResForm(u"TForm3"), nullptr);
  }
}

TEST_F(LanguageFileTest, UnknownCodePageStopsTheReading) {
  // 99999 parses as a number, so this is not the bad-codepage report. Reading stops with an
  // unsupported-code-page error wrapped with the path.
  const std::u16string path = Write("Odd.lng", LanguageText({"Codepage=99999", "[TForm1]"}));
  EXPECT_FALSE(core_.Load(path));
  EXPECT_EQ(core_.Reports(), std::vector<std::u16string>{
                                 ErrorWhileLoadingText(path, u"Unsupported code page 99999")});
}

// ---------------------------------------------------------------------------
// Message strings

TEST_F(LanguageFileTest, BadResourceIdsAreEnteredUnderTheirLeadingDigits) {
  // The id is read from the leading digits before "_". "12a4" stops at "a" and gives 12, "abc"
  // gives 0, and both are reported. "-7" keeps its sign with no report. A key without "_" is used
  // whole.
  ASSERT_TRUE(Load(
      LanguageText({"[RESOURCESTRINGS]", "12a4_Partly='twelve'", "abc_None='zero'",
                    "-7_Negative='minus seven'", "99999999999_Big='big'", "64905='no name'"})));
  EXPECT_EQ(Message(12), u"twelve");
  EXPECT_EQ(Message(0), u"zero");
  EXPECT_EQ(Message(-7), u"minus seven");
  // Worked example: 999999999 × 10 + 9 = 9999999999, which exceeds the int32 maximum of
  // 2147483647. So accumulation stops at 999999999 and the key is reported.
  EXPECT_EQ(Message(999999999), u"big");  // the digit that overflows is the bad one
  EXPECT_EQ(Message(64905), u"no name");
  EXPECT_EQ(core_.Reports(), (std::vector<std::u16string>{
                                 u"Bad resource ID in language file: \"12a4\"",
                                 u"Bad resource ID in language file: \"abc\"",
                                 u"Bad resource ID in language file: \"99999999999\"",
                             }));
}

TEST_F(LanguageFileTest, EntriesAreFoundInAnyOrderAndTheFirstOfEqualIdsWins) {
  // The ids are unsorted and 64909 appears twice. Lookups still find each id, the first 64909
  // wins, and ids between or above the entries give no value.
  ASSERT_TRUE(Load(LanguageText({"[RESOURCESTRINGS]", "64909_OutputDirectory='first 64909'",
                                 "64882_FilterMatrixInvalid='64882'", "64909_Again='second 64909'",
                                 "64880_FilterName='64880'", "64911_NewFilter='64911'"})));
  EXPECT_EQ(Message(64909), u"first 64909");
  EXPECT_EQ(Message(64882), u"64882");
  EXPECT_EQ(Message(64880), u"64880");
  EXPECT_EQ(Message(64911), u"64911");
  EXPECT_EQ(Message(64881), u"<built-in>");
  EXPECT_EQ(Message(70000), u"<built-in>");
}

TEST_F(LanguageFileTest, TableStaysWithoutASectionAndTheLastSectionCounts) {
  // A file with no message section leaves the previous table in place.
  ASSERT_TRUE(Load(LanguageText({"[RESOURCESTRINGS]", "64905_Ok='One'"}), "One.lng"));
  ASSERT_TRUE(Load(LanguageText({"[TForm1]", "a.Caption='no messages here'"}), "Two.lng"));
  EXPECT_EQ(Message(64905), u"One");

  // When a file has two message sections, only the last one forms the table, so the earlier
  // section's 64905 is gone.
  ASSERT_TRUE(Load(LanguageText({"[RESOURCESTRINGS]", "64905_Ok='early'", "[TForm1]",
                                 "a.Caption='x'", "[RESOURCESTRINGS]", "64906_Cancel='late'"}),
                   "Three.lng"));
  EXPECT_EQ(Message(64905), u"<built-in>");
  EXPECT_EQ(Message(64906), u"late");
}

TEST_F(LanguageFileTest, SectionCutShortByAProblemLeavesThePreviousTable) {
  ASSERT_TRUE(Load(LanguageText({"[RESOURCESTRINGS]", "64905_Ok='One'"}), "One.lng"));
  // Reading stops at the unclosed value, so the partly read section never replaces the table.
  // 64906 stays untranslated and One.lng's 64905 survives.
  EXPECT_FALSE(Load(LanguageText({"[RESOURCESTRINGS]", "64906_Cancel='fine'", "64907_All='open"}),
                    "Broken.lng"));
  EXPECT_EQ(Message(64905), u"One");
  EXPECT_EQ(Message(64906), u"<built-in>");

  // A later complete file still translates.
  ASSERT_TRUE(Load(LanguageText({"[RESOURCESTRINGS]", "64906_Cancel='Two'"}), "Two.lng"));
  EXPECT_EQ(Message(64906), u"Two");
}

TEST_F(LanguageFileTest, EmptySectionLeavesTranslatingOnForLaterFiles) {
  // An empty section gives an empty table. Translation stays switched on, so a later file's
  // entries are found.
  ASSERT_TRUE(Load(LanguageText({"[RESOURCESTRINGS]"}), "Empty.lng"));
  EXPECT_EQ(Message(64905), u"<built-in>");
  ASSERT_TRUE(Load(LanguageText({"[RESOURCESTRINGS]", "64905_Ok='Later'"}), "Later.lng"));
  EXPECT_EQ(Message(64905), u"Later");
}

TEST_F(LanguageFileTest, TranslateOffAnswersNothing) {
  ASSERT_TRUE(Load(LanguageText({"[RESOURCESTRINGS]", "64905_Ok='Fine'"})));
  // Switching translation off hides the table without dropping it, and switching it back on finds
  // the same entries again.
  core_.ResStrings().SetTranslate(false);
  EXPECT_EQ(Message(64905), u"<built-in>");
  core_.ResStrings().SetTranslate(true);
  EXPECT_EQ(Message(64905), u"Fine");
}

// ---------------------------------------------------------------------------
// Code pages

TEST_F(LanguageFileTest, TextInTheNamedCodePage) {
  // "Привет" and "Выход" in Windows-1251; the header may stand anywhere.
  ASSERT_TRUE(
      Load(LanguageText({"[TForm1]", "a.Caption='\xCF\xF0\xE8\xE2\xE5\xF2'", "[RESOURCESTRINGS]",
                         "64906_Cancel='\xC2\xFB\xF5\xEE\xE4'", "CODEPAGE=1251", "Codepage=866"})));
  // The code page applies even to lines above its header. Of the two headers, 1251 is the one
  // used, and the key is matched in any letter case.
  EXPECT_EQ(ValueOf(u"TForm1", u"a.Caption"), U("Привет"));
  EXPECT_EQ(Message(64906), U("Выход"));
}

TEST_F(LanguageFileTest, ByteOrderMarkMeansUtf8WhateverTheCodepage) {
  // The byte order mark makes the text UTF-8 and overrides Codepage=1251.
  ASSERT_TRUE(Load("\xEF\xBB\xBF" +
                   LanguageText({"Codepage=1251", "[TForm1]", "a.Caption='Привет, Grüße'"})));
  EXPECT_EQ(ValueOf(u"TForm1", u"a.Caption"), U("Привет, Grüße"));
}

TEST_F(LanguageFileTest, WithoutCodepageTheSystemCodePageIsUtf8) {
  // A default-constructed core decodes files without a Codepage line as UTF-8.
  ASSERT_TRUE(Load(LanguageText({"[TForm1]", "a.Caption='Привет'"})));
  EXPECT_EQ(ValueOf(u"TForm1", u"a.Caption"), U("Привет"));
}

TEST(LanguageFileCodePage, ValuesLoseWhatTheAnsiCodePageCannotHold) {
  TempDir dir;
  // The constructor argument is the system ANSI code page, and values are passed through it.
  TLocalizerCore westernSystem(1252);
  // The text is read as UTF-8 because of the byte order mark. Then each Cyrillic letter that 1252
  // cannot hold becomes one "?", six in all.
  std::ofstream(dir / "Mixed.lng", std::ios::binary)
      << "\xEF\xBB\xBF" + LanguageText({"[TForm1]", "a.Caption='Grüße Привет'"});
  // The literal is split after \xDF so that "e" is not read as a further hex digit of that escape.
  std::ofstream(dir / "Plain.lng", std::ios::binary)
      << LanguageText({"[TForm1]",
                       "a.Caption='Gr\xFC\xDF"
                       "e'"});  // read in 1252 itself

  ASSERT_TRUE(westernSystem.Load(U((dir / "Mixed.lng").string())));
  EXPECT_EQ(westernSystem.FindResForm(u"TForm1")->Values[0], U("Grüße ??????"));
  ASSERT_TRUE(westernSystem.Load(U((dir / "Plain.lng").string())));
  EXPECT_EQ(westernSystem.FindResForm(u"TForm1")->Values[0], U("Grüße"));
}

TEST(CodePageText, InvalidBytesAndUnrepresentableCharacters) {
  // Bytes that are invalid in the code page decode to U+FFFD.
  EXPECT_EQ(DecodeText("a\x98z", 1251), u"a\uFFFDz");  // 0x98 is unassigned in 1251
  EXPECT_EQ(DecodeText("a\xFFz", kCodePageUtf8), u"a\uFFFDz");
  // Characters the target code page cannot hold become "?".
  EXPECT_EQ(EncodeText(U("Я€x"), 1251), "\xDF\x88x");
  EXPECT_EQ(EncodeText(U("日x"), 1251), "?x");
  // A surrogate pair is treated as one character and gives one "?", not two.
  EXPECT_EQ(EncodeText(std::u16string(u"\U0001F600x"), 1252), "?x");  // a pair is one character
  // Conversion to UTF-8 keeps both BMP characters and supplementary characters intact.
  EXPECT_EQ(Utf16ToUtf8(U("Grüße 日 \U0001F600")), "Grüße 日 \U0001F600");
}

// ---------------------------------------------------------------------------
// The localizer's settings and report modes

TEST_F(LanguageFileTest, NamesAreCompletedByLanguageDirAndExtension) {
  // A name without an extension gets the language folder and ".lng" added. A name with its own
  // extension, in any case, gets no second extension.
  Write("Russian.lng", LanguageText({"[TForm1]", "a.Caption='ru'"}));
  Write("Upper.LNG", LanguageText({"[TForm1]", "a.Caption='upper'"}));
  // The folder is tried with and without a trailing slash, and PathOf must give the same path both
  // ways.
  for (const std::string& dir : {dir_.path().string(), dir_.path().string() + "/"}) {
    SCOPED_TRACE(dir);
    core_.SetLanguageDir(U(dir));
    EXPECT_EQ(core_.PathOf(u"Russian"), U((dir_ / "Russian.lng").string()));
    ASSERT_TRUE(core_.Load(u"Russian"));
    EXPECT_EQ(core_.LanguageFile(), u"Russian");  // the name as given
    EXPECT_EQ(ValueOf(u"TForm1", u"a.Caption"), u"ru");
    ASSERT_TRUE(core_.Load(u"Upper.LNG"));
    EXPECT_EQ(ValueOf(u"TForm1", u"a.Caption"), u"upper");
  }
}

TEST_F(LanguageFileTest, RaisingModeEndsTheLoadAtTheFirstReport) {
  // In Raise mode, the first report is both recorded and thrown as TLanguageFileError, and reading
  // stops there. Entries read before the report remain. The language file stays unset, and the
  // message table is not replaced.
  core_.SetErrorProcessing(TErrorProcessing::Raise);
  const std::u16string path = Write(
      "Raise.lng", LanguageText({"[TForm1]", "a.Caption='kept'", "(!)b.Caption='b'",
                                 "c.Caption='not read'", "[RESOURCESTRINGS]", "64905_Ok='x'"}));
  try {
    core_.Load(path);
    ADD_FAILURE() << "no error raised";
  } catch (const TLanguageFileError& error) {
    EXPECT_EQ(error.text(), UntranslatedLineText(u"(!)b.Caption='b'"));
  }
  EXPECT_EQ(core_.Reports(),
            std::vector<std::u16string>{UntranslatedLineText(u"(!)b.Caption='b'")});
  EXPECT_EQ(core_.FindResForm(u"TForm1")->Props, std::vector<std::u16string>{u"a.Caption"});
  EXPECT_TRUE(core_.LanguageFile().empty());
  EXPECT_EQ(Message(64905), u"<built-in>");
}

TEST_F(LanguageFileTest, MessageBoxModeShowsEachReport) {
  std::vector<std::u16string> shown;
  // MessageBox mode passes each report to ShowReport in order and still records it. Reports do not
  // make the load fail.
  core_.SetErrorProcessing(TErrorProcessing::MessageBox);
  core_.ShowReport = [&](const std::u16string& text) { shown.push_back(text); };
  ASSERT_TRUE(Load(LanguageText({"[TForm1]", "(x)a.Caption='a'", "(!)b.Caption='b'"})));
  EXPECT_EQ(shown, core_.Reports());
  EXPECT_EQ(shown.size(), 2u);
}

// ---------------------------------------------------------------------------
// Lookups from several threads. Worker threads ask for message strings while
// the main thread reads too, and even while it loads another file.

std::vector<TResString> NumberedTable(std::u16string_view prefix, int count) {
  // Building the ids from count−1 down to 0 means a correct Find cannot rely on the order passed
  // to Replace.
  std::vector<TResString> table;
  for (int id = count - 1; id >= 0; --id)  // out of order on purpose
    table.push_back({id, std::u16string(prefix) + U(std::to_string(id))});
  return table;
}

TEST(ResStringerThreads, ConcurrentReadersAllFindTheirTexts) {
  constexpr int kCount = 500;
  // The table is filled before any thread starts, so every thread only reads from it.
  TResStringer strings;
  strings.Replace(NumberedTable(u"text ", kCount));
  std::atomic<int> wrong{0};
  const auto readAll = [&] {
    for (int round = 0; round < 20; ++round)
      for (int id = 0; id < kCount; ++id)
        if (strings.Find(id) != u"text " + U(std::to_string(id))) ++wrong;
  };
  std::vector<std::thread> workers;
  // Four workers and the main thread read the same table at the same time.
  for (int i = 0; i < 4; ++i) workers.emplace_back(readAll);
  readAll();
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ResStringerThreads, ReadersSeeOneWholeTableWhileFilesLoad) {
  constexpr int kCount = 200;
  TempDir dir;
  const auto writeFile = [&](const std::string& name, const std::string& prefix) {
    // Both files use the same ids and differ only in the text prefix, so every result shows which
    // table it came from.
    std::string text = std::string(kLanguageFileSignature) + "\r\n[RESOURCESTRINGS]\r\n";
    for (int id = 0; id < kCount; ++id)
      text += std::to_string(id) + "_Entry='" + prefix + std::to_string(id) + "'\r\n";
    std::ofstream(dir / name, std::ios::binary) << text;
    return U((dir / name).string());
  };
  const std::u16string english = writeFile("English.lng", "en ");
  const std::u16string russian = writeFile("Russian.lng", "ru ");
  TLocalizerCore core;
  ASSERT_TRUE(core.Load(english));

  std::atomic<bool> loading{true};
  std::atomic<int> wrong{0}, lookups{0};
  // The do-while makes each worker finish at least one full pass even if loading ends first. While
  // loading runs, every lookup must give a whole text from one of the two files, never nothing.
  const auto read = [&] {
    do {
      for (int id = 0; id < kCount; ++id) {
        const std::u16string number = U(std::to_string(id));
        const std::optional<std::u16string> text = core.ResStrings().Find(id);
        if (text != u"en " + number && text != u"ru " + number) ++wrong;
        ++lookups;
      }
    } while (loading);
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) workers.emplace_back(read);
  for (int round = 0; round < 30; ++round) {
    // Even rounds load Russian and odd rounds load English, and a failed load counts as wrong.
    // After each load, the main thread checks every seventh id against the file it just loaded.
    if (!core.Load(round % 2 == 0 ? russian : english)) ++wrong;
    for (int id = 0; id < kCount; id += 7) {
      const std::u16string expected = (round % 2 == 0 ? u"ru " : u"en ") + U(std::to_string(id));
      if (core.ResStrings().Find(id) != expected) ++wrong;
    }
  }
  // Workers see the flag only after finishing their current pass, then stop.
  loading = false;
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(wrong.load(), 0);
  // A count above zero confirms the workers actually performed lookups.
  EXPECT_GT(lookups.load(), 0);
}

}  // namespace
}  // namespace brisklume::ui
