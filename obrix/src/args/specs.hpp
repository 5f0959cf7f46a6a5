/*
 * Builds ArgSpec constants at compile time by passing a table of ParamSpecs through make, together
 * with positional counts, an error style and flags. Tables list positional parameters first and
 * keyword-only ones last, and among the positional ones the required come before the optional. The
 * three counts are written by hand and must agree with the table: how many parameters can be given
 * by position, how many of those are required, and how many of the required are positional-only.
 * Callables with like parameters often share a table.
 */
#pragma once
// The parameter descriptors of the system's native callables, one per
// callable that takes keyword arguments or binds through the generic
// binder. The names are the ones their messages show ("split",
// "bytes.hex", "function" for the date constructors).
#include "obrix/src/args/bind_native.hpp"

namespace obrix::specs {

using Flags = ArgFlags;

// N is deduced from the array, so adding a parameter updates the stored count by itself.
// max_positional, min_positional and min_positional_only do not follow, and they share one type,
// so swapped values still compile. The table of sum holds one required positional-only and one
// optional parameter, which gives 2, 1, 1.
template <std::size_t N>
constexpr ArgSpec make(std::string_view name, const ParamSpec (&params)[N], std::uint8_t max_positional,
                       std::uint8_t min_positional, std::uint8_t min_positional_only, ArgErrorStyle style,
                       Flags f = {}, std::string_view qualified = {}) {
  // A table longer than the slots of BoundArgs stops the build here. The longest one is
  // datetime's, with nine entries.
  static_assert(N <= BoundArgs::kMaxSlots);
  // The initializer follows ArgSpec's member order, not the order of the parameters above, where
  // flags and qualified come last so that they can be left out.
  return ArgSpec{f,        qualified,      name,           params, static_cast<std::uint8_t>(N),
                 max_positional, min_positional, min_positional_only, style};
}

using param::kwonly;
using param::pos;
using param::pos_unnamed;
using param::posonly;
using S = ArgErrorStyle;
// Second argument of pos, posonly and pos_unnamed; kwonly is called without it. The number of R
// entries in a table must equal min_positional, as pow's two do.
inline constexpr bool R = true;   // required
inline constexpr bool O = false;  // optional
inline constexpr Flags kLimit{.limit_counts_keywords = true};
inline constexpr Flags kKwonlyMarker{.kwonly_marker = true};
// With varargs the table covers just the fixed parameters, and max_positional counts those alone,
// so it is 2 for map and 0 for print.
inline constexpr Flags kVarargs{.varargs = true};
inline constexpr Flags kVarkw{.varkw = true};

// ---- builtin functions -------------------------------------------------------
inline constexpr ParamSpec kMapParams[] = {posonly("function", R), posonly("first_iterable", R)};
inline constexpr ArgSpec map = make("map", kMapParams, 2, 2, 2, S::Clinic, kVarargs);
inline constexpr ParamSpec kMaxParams[] = {kwonly("key"), kwonly("default")};
// max and min share one table. The values to compare have no entry in it, so the minimum of 0 does
// not demand even one.
inline constexpr ArgSpec max = make("max", kMaxParams, 0, 0, 0, S::Clinic, kVarargs);
inline constexpr ArgSpec min = make("min", kMaxParams, 0, 0, 0, S::Clinic, kVarargs);
inline constexpr ParamSpec kNextParams[] = {posonly("iterator", R), posonly("default", O)};
// default is marked optional and no fallback is named, because Python keeps next(it, None) apart
// from next(it): at the end the first returns None and the second raises StopIteration.
inline constexpr ArgSpec next = make("next", kNextParams, 2, 1, 1, S::Positional);
inline constexpr ParamSpec kOpenParams[] = {pos("file", R),    pos("mode", O),    pos("buffering", O),
                                            pos("encoding", O), pos("errors", O),  pos("newline", O),
                                            pos("closefd", O),  pos("opener", O)};
// Entry order is the positional order of Python's open(), so a third positional argument is
// buffering. Moving an entry would bind positional arguments to the wrong parameter.
inline constexpr ArgSpec open = make("open", kOpenParams, 8, 1, 0, S::Clinic);
inline constexpr ParamSpec kPowParams[] = {pos_unnamed("base", R), pos_unnamed("exp", R),
                                           pos_unnamed("modulus", O)};
inline constexpr ArgSpec pow = make("pow", kPowParams, 3, 2, 0, S::Named,
                                    Flags{.limit_counts_keywords = true, .keywords_unsupported = true});
inline constexpr ParamSpec kPrintParams[] = {kwonly("sep"), kwonly("end"), kwonly("file"), kwonly("flush")};
inline constexpr ArgSpec print = make("print", kPrintParams, 0, 0, 0, S::Clinic, kVarargs);
inline constexpr ParamSpec kReversedParams[] = {posonly("sequence", R)};
inline constexpr ArgSpec reversed = make("reversed", kReversedParams, 1, 1, 1, S::Positional);
inline constexpr ParamSpec kRoundParams[] = {pos("number", R), pos("ndigits", O)};
inline constexpr ArgSpec round = make("round", kRoundParams, 2, 1, 0, S::Named, kLimit);
inline constexpr ParamSpec kSortParams[] = {kwonly("key"), kwonly("reverse")};
// list.sort and sorted()'s keywords.
inline constexpr ArgSpec sort = make("sort", kSortParams, 0, 0, 0, S::Clinic);
inline constexpr ParamSpec kSumParams[] = {posonly("iterable", R), pos("start", O)};
inline constexpr ArgSpec sum = make("sum", kSumParams, 2, 1, 1, S::Clinic, kLimit);
inline constexpr ParamSpec kZipParams[] = {kwonly("strict")};
inline constexpr ArgSpec zip = make("zip", kZipParams, 0, 0, 0, S::Clinic, kVarargs);

// ---- builtin type constructors -----------------------------------------------
inline constexpr ParamSpec kBytesParams[] = {pos("source", O), pos("encoding", O), pos("errors", O)};
inline constexpr ArgSpec bytes = make("bytes", kBytesParams, 3, 0, 0, S::Clinic, kLimit);
// Being positional-only leaves the name source free for other keywords: in dict(source=1) the
// keyword belongs to varkw and not to this parameter. dict_update uses the same table.
inline constexpr ParamSpec kDictParams[] = {posonly("source", O)};
inline constexpr ArgSpec dict = make("dict", kDictParams, 1, 0, 0, S::Clinic, kVarkw);
inline constexpr ParamSpec kIntParams[] = {posonly("x", O), pos("base", O)};
// The underscore avoids the C++ keyword. x is positional-only while base may be named, as in
// int('ff', base=16).
inline constexpr ArgSpec int_ =
    make("int", kIntParams, 2, 0, 0, S::Clinic, Flags{.limit_counts_keywords = true, .positional_limit_first = true});
inline constexpr ParamSpec kIterParams[] = {posonly("object", R), posonly("sentinel", O)};
inline constexpr ArgSpec iter = make("iter", kIterParams, 2, 1, 1, S::Positional);
inline constexpr ParamSpec kStrParams[] = {pos("object", O), pos("encoding", O), pos("errors", O)};
// str and int_ are the only specs with positional_limit_first. bytes has the same counts but names
// its first parameter source and lacks that flag, so the two cannot share a spec.
inline constexpr ArgSpec str =
    make("str", kStrParams, 3, 0, 0, S::Clinic, Flags{.limit_counts_keywords = true, .positional_limit_first = true});
inline constexpr ParamSpec kDequeParams[] = {pos("iterable", O), pos("maxlen", O)};
inline constexpr ArgSpec deque = make("deque", kDequeParams, 2, 0, 0, S::Clinic);
inline constexpr ParamSpec kDateParams[] = {pos("year", R), pos("month", R), pos("day", R)};
inline constexpr ArgSpec date = make("function", kDateParams, 3, 3, 0, S::Anonymous, kLimit);
inline constexpr ParamSpec kDateTimeParams[] = {pos("year", R),   pos("month", R),       pos("day", R),
                                                pos("hour", O),   pos("minute", O),      pos("second", O),
                                                pos("microsecond", O), pos("tzinfo", O), kwonly("fold")};
// The table has nine entries but max_positional is 8, because fold is keyword-only. A ninth
// positional value is therefore one too many, and the minimum of 3 covers year, month and day.
inline constexpr ArgSpec datetime = make("function", kDateTimeParams, 8, 3, 0, S::Anonymous, kKwonlyMarker);
inline constexpr ParamSpec kTimeDeltaParams[] = {pos("days", O),     pos("seconds", O), pos("microseconds", O),
                                                 kwonly("milliseconds"), kwonly("minutes"), kwonly("hours"),
                                                 kwonly("weeks")};
// Seven entries but three positional places: timedelta(1, 2, 3) sets days, seconds and
// microseconds, while milliseconds, minutes, hours and weeks must be named.
inline constexpr ArgSpec timedelta = make("timedelta", kTimeDeltaParams, 3, 0, 0, S::Clinic);
inline constexpr ParamSpec kTimeZoneParams[] = {pos("offset", R), pos("name", O)};
inline constexpr ArgSpec timezone = make("timezone", kTimeZoneParams, 2, 1, 0, S::Named, kLimit);

// ---- methods -----------------------------------------------------------------
inline constexpr ParamSpec kCodecParams[] = {pos("encoding", O), pos("errors", O)};
inline constexpr ArgSpec bytes_decode = make("decode", kCodecParams, 2, 0, 0, S::Clinic, kLimit);
inline constexpr ArgSpec str_encode = make("encode", kCodecParams, 2, 0, 0, S::Clinic, kLimit);
inline constexpr ParamSpec kBytesHexParams[] = {pos_unnamed("sep", O), pos_unnamed("bytes_per_sep", O)};
inline constexpr ArgSpec bytes_hex = make("bytes.hex", kBytesHexParams, 2, 0, 0, S::Named,
                                          Flags{.limit_counts_keywords = true, .keywords_unsupported = true});
inline constexpr ParamSpec kBytesReplaceParams[] = {pos("old", R), pos("new", R), pos("count", O)};
inline constexpr ArgSpec bytes_replace = make("replace", kBytesReplaceParams, 3, 2, 0, S::Clinic);
inline constexpr ParamSpec kStrReplaceParams[] = {posonly("old", R), posonly("new", R), pos("count", O)};
// str.replace needs its own table because old and new are positional-only here, while
// bytes.replace lets them be named. That is also why min_positional_only is 2 here and 0 there.
inline constexpr ArgSpec str_replace = make("replace", kStrReplaceParams, 3, 2, 2, S::Clinic);
inline constexpr ParamSpec kSplitParams[] = {pos("sep", O), pos("maxsplit", O)};
// The four split and rsplit specs share one table, since sep and maxsplit have the same order and
// are both optional. bytes_split and str_split hold equal values but are separate objects, so one
// can change without the other.
inline constexpr ArgSpec bytes_split = make("split", kSplitParams, 2, 0, 0, S::Clinic);
inline constexpr ArgSpec bytes_rsplit = make("rsplit", kSplitParams, 2, 0, 0, S::Clinic);
inline constexpr ArgSpec str_split = make("split", kSplitParams, 2, 0, 0, S::Clinic);
inline constexpr ArgSpec str_rsplit = make("rsplit", kSplitParams, 2, 0, 0, S::Clinic);
inline constexpr ParamSpec kSplitlinesParams[] = {pos("keepends", O)};
inline constexpr ArgSpec bytes_splitlines = make("splitlines", kSplitlinesParams, 1, 0, 0, S::Clinic);
inline constexpr ArgSpec str_splitlines = make("splitlines", kSplitlinesParams, 1, 0, 0, S::Clinic, kLimit);
inline constexpr ParamSpec kExpandtabsParams[] = {pos("tabsize", O)};
inline constexpr ArgSpec str_expandtabs = make("expandtabs", kExpandtabsParams, 1, 0, 0, S::Clinic, kLimit);
inline constexpr ParamSpec kDateReplaceParams[] = {kwonly("year"), kwonly("month"), kwonly("day")};
// max_positional is 0 in both date_replace and datetime_replace: fields are given by name, as in
// d.replace(year=2025). datetime has its own table because it adds five fields.
inline constexpr ArgSpec date_replace = make("replace", kDateReplaceParams, 0, 0, 0, S::Clinic);
inline constexpr ParamSpec kDateTimeReplaceParams[] = {kwonly("year"),   kwonly("month"),  kwonly("day"),
                                                       kwonly("hour"),   kwonly("minute"), kwonly("second"),
                                                       kwonly("microsecond"), kwonly("tzinfo")};
inline constexpr ArgSpec datetime_replace = make("replace", kDateTimeReplaceParams, 0, 0, 0, S::Clinic);
inline constexpr ParamSpec kStrftimeParams[] = {pos("format", R)};
// date.strftime and datetime.strftime.
inline constexpr ArgSpec strftime = make("strftime", kStrftimeParams, 1, 1, 0, S::Named, kLimit);
inline constexpr ParamSpec kNowParams[] = {pos("tz", O)};
inline constexpr ArgSpec datetime_now = make("now", kNowParams, 1, 0, 0, S::Clinic, kLimit);
inline constexpr ParamSpec kDequeIndexParams[] = {posonly("value", R), posonly("start", O), posonly("stop", O)};
inline constexpr ArgSpec deque_index = make("index", kDequeIndexParams, 3, 1, 1, S::Positional);
inline constexpr ParamSpec kDequeInsertParams[] = {posonly("index", R), posonly("item", R)};
inline constexpr ArgSpec deque_insert = make("insert", kDequeInsertParams, 2, 2, 2, S::Positional);
inline constexpr ParamSpec kDequeRotateParams[] = {posonly("n", O)};
inline constexpr ArgSpec deque_rotate = make("rotate", kDequeRotateParams, 1, 0, 0, S::Positional);
inline constexpr ArgSpec dict_update = make("update", kDictParams, 1, 0, 0, S::Clinic, kVarkw);
inline constexpr ParamSpec kGroupdictParams[] = {pos("default", O)};
inline constexpr ArgSpec match_groupdict = make("groupdict", kGroupdictParams, 1, 0, 0, S::Clinic, kLimit);
inline constexpr ParamSpec kPatternSplitParams[] = {pos("string", R), pos("maxsplit", O)};
// The methods of a compiled pattern take neither pattern nor flags, which re_split and re_sub
// below do carry. string is thus entry 0 here but entry 1 in re_split.
inline constexpr ArgSpec pattern_split = make("split", kPatternSplitParams, 2, 1, 0, S::Named, kLimit);
inline constexpr ParamSpec kPatternSubParams[] = {pos("repl", R), pos("string", R), pos("count", O)};
inline constexpr ArgSpec pattern_sub = make("sub", kPatternSubParams, 3, 2, 0, S::Named, kLimit);
inline constexpr ParamSpec kPathMkdirParams[] = {pos("mode", O), pos("parents", O), pos("exist_ok", O)};
// The Def style appears on callables that CPython writes in Python, such as Path.mkdir,
// os.makedirs, namedtuple and the re functions. os.mkdir, which CPython writes in C, has the Named
// style instead.
inline constexpr ArgSpec path_mkdir = make("Path.mkdir", kPathMkdirParams, 3, 0, 0, S::Def);

// ---- module functions --------------------------------------------------------
inline constexpr ParamSpec kNamedTupleParams[] = {pos("typename", R), pos("field_names", R), kwonly("rename"),
                                                  kwonly("defaults"), kwonly("module")};
inline constexpr ArgSpec namedtuple = make("namedtuple", kNamedTupleParams, 2, 2, 0, S::Def);
inline constexpr ParamSpec kCompressParams[] = {pos("data", R), pos("selectors", R)};
inline constexpr ArgSpec itertools_compress = make("compress", kCompressParams, 2, 2, 0, S::Named, kLimit);
inline constexpr ParamSpec kCountParams[] = {pos("start", O), pos("step", O)};
inline constexpr ArgSpec itertools_count = make("count", kCountParams, 2, 0, 0, S::Named, kLimit);
inline constexpr ParamSpec kIterableParams[] = {posonly("iterable", R)};
inline constexpr ArgSpec itertools_cycle = make("cycle", kIterableParams, 1, 1, 1, S::Positional);
inline constexpr ArgSpec itertools_pairwise = make("pairwise", kIterableParams, 1, 1, 1, S::Positional);
inline constexpr ParamSpec kIsliceParams[] = {posonly("iterable", R), posonly("first", R), posonly("second", O),
                                              posonly("third", O)};
// The meaning of first depends on how many bounds are given: in islice(it, 5) the 5 is the stop,
// but in islice(it, 2, 5) the 2 is the start. Code that reads the bound values has to check
// whether second is set.
inline constexpr ArgSpec itertools_islice = make("islice", kIsliceParams, 4, 2, 2, S::Positional);
inline constexpr ParamSpec kRepeatParams[] = {pos("object", R), pos("times", O)};
inline constexpr ArgSpec itertools_repeat = make("repeat", kRepeatParams, 2, 1, 0, S::Named, kLimit);
inline constexpr ParamSpec kDumpsParams[] = {pos("obj", R),           kwonly("indent"),    kwonly("sort_keys"),
                                             kwonly("ensure_ascii"),  kwonly("allow_nan"), kwonly("separators"),
                                             kwonly("skipkeys")};
// The empty braces are the flags argument, written out to reach qualified. Here qualified names
// something other than the function itself, whereas the unicodedata specs give the function's own
// dotted name. obj is the single positional place and the six options must be named.
inline constexpr ArgSpec json_dumps = make("dumps", kDumpsParams, 1, 1, 0, S::Def, {}, "JSONEncoder.__init__");
inline constexpr ParamSpec kLoadsParams[] = {pos("s", R)};
inline constexpr ArgSpec json_loads = make("loads", kLoadsParams, 1, 1, 0, S::Def);
inline constexpr ParamSpec kIscloseParams[] = {pos("a", R), pos("b", R), kwonly("rel_tol"), kwonly("abs_tol")};
inline constexpr ArgSpec math_isclose = make("isclose", kIscloseParams, 2, 2, 0, S::Clinic);
inline constexpr ParamSpec kPathParams[] = {pos("path", R)};
inline constexpr ArgSpec os_fspath = make("fspath", kPathParams, 1, 1, 0, S::Named, kLimit);
inline constexpr ParamSpec kListdirParams[] = {pos("path", O)};
// path is optional, as os.listdir() without arguments lists the current directory, so the table of
// os_fspath, where path is required, cannot serve here.
inline constexpr ArgSpec os_listdir = make("listdir", kListdirParams, 1, 0, 0, S::Clinic, kLimit);
inline constexpr ParamSpec kMakedirsParams[] = {pos("name", R), pos("mode", O), pos("exist_ok", O)};
inline constexpr ArgSpec os_makedirs = make("makedirs", kMakedirsParams, 3, 1, 0, S::Def);
inline constexpr ParamSpec kMkdirParams[] = {pos("path", R), pos("mode", O), kwonly("dir_fd")};
// dir_fd follows the two positional entries and must be named, so max_positional stays 2 for three
// entries. Each spec with kKwonlyMarker has such a keyword-only tail.
inline constexpr ArgSpec os_mkdir = make("mkdir", kMkdirParams, 2, 1, 0, S::Named, kKwonlyMarker);
inline constexpr ParamSpec kPathDirFdParams[] = {pos("path", R), kwonly("dir_fd")};
inline constexpr ArgSpec os_remove = make("remove", kPathDirFdParams, 1, 1, 0, S::Named, kKwonlyMarker);
inline constexpr ArgSpec os_rmdir = make("rmdir", kPathDirFdParams, 1, 1, 0, S::Named, kKwonlyMarker);
inline constexpr ArgSpec os_unlink = make("unlink", kPathDirFdParams, 1, 1, 0, S::Named, kKwonlyMarker);
inline constexpr ParamSpec kRenameParams[] = {pos("src", R), pos("dst", R), kwonly("src_dir_fd"),
                                              kwonly("dst_dir_fd")};
inline constexpr ArgSpec os_rename = make("rename", kRenameParams, 2, 2, 0, S::Named, kKwonlyMarker);
inline constexpr ArgSpec os_replace = make("replace", kRenameParams, 2, 2, 0, S::Named, kKwonlyMarker);
inline constexpr ParamSpec kStatParams[] = {pos("path", R), kwonly("dir_fd"), kwonly("follow_symlinks")};
inline constexpr ArgSpec os_stat = make("stat", kStatParams, 1, 1, 0, S::Named, kKwonlyMarker);
inline constexpr ParamSpec kPatternFlagsParams[] = {pos("pattern", R), pos("flags", O)};
inline constexpr ArgSpec re_compile = make("compile", kPatternFlagsParams, 2, 1, 0, S::Def);
inline constexpr ParamSpec kPatternParams[] = {pos("pattern", R)};
inline constexpr ArgSpec re_escape = make("escape", kPatternParams, 1, 1, 0, S::Def);
inline constexpr ParamSpec kReSearchParams[] = {pos("pattern", R), pos("string", R), pos("flags", O)};
inline constexpr ArgSpec re_findall = make("findall", kReSearchParams, 3, 2, 0, S::Def);
inline constexpr ArgSpec re_finditer = make("finditer", kReSearchParams, 3, 2, 0, S::Def);
inline constexpr ArgSpec re_fullmatch = make("fullmatch", kReSearchParams, 3, 2, 0, S::Def);
inline constexpr ArgSpec re_match = make("match", kReSearchParams, 3, 2, 0, S::Def);
inline constexpr ArgSpec re_search = make("search", kReSearchParams, 3, 2, 0, S::Def);
inline constexpr ParamSpec kReSplitParams[] = {pos("pattern", R), pos("string", R), pos("maxsplit", O),
                                               pos("flags", O)};
inline constexpr ArgSpec re_split = make("split", kReSplitParams, 4, 2, 0, S::Def);
inline constexpr ParamSpec kReSubParams[] = {pos("pattern", R), pos("repl", R), pos("string", R), pos("count", O),
                                             pos("flags", O)};
// repl comes between pattern and string, so string is entry 2 here but entry 1 in re_split and the
// search functions. Three required entries out of five give the counts 5 and 3.
inline constexpr ArgSpec re_sub = make("sub", kReSubParams, 5, 3, 0, S::Def);
inline constexpr ParamSpec kFormUnistrParams[] = {posonly("form", R), posonly("unistr", R)};
inline constexpr ArgSpec unicodedata_is_normalized =
    make("is_normalized", kFormUnistrParams, 2, 2, 2, S::Positional, {}, "unicodedata.is_normalized");
inline constexpr ArgSpec unicodedata_normalize =
    make("normalize", kFormUnistrParams, 2, 2, 2, S::Positional, {}, "unicodedata.normalize");
inline constexpr ParamSpec kUnicodeNameParams[] = {posonly("chr", R), posonly("default", O)};
// default is optional: in Python, unicodedata.name raises ValueError for a character without a
// name unless default is given, so a set and an unset default must stay distinct.
inline constexpr ArgSpec unicodedata_name =
    make("name", kUnicodeNameParams, 2, 1, 1, S::Positional, {}, "unicodedata.name");

}  // namespace obrix::specs
