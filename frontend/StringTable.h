// The string table: texts by id in English and French, and the language they are shown in.
#pragma once

#include <locale.h>
#include <string>

// String ids of the texts the front end loads itself.
enum StringId : int {
    kAboutMenuText = 101,
    kCancellingText = 102,
    kFileCounterText = 103,
    kStatusDecodingText = 104,
    kDecodeChooserTitle = 107,
    kLogDecodingText = 108,
    kLogExtractedText = 109,
    kLogCompleteText = 110,
    kDecodeDirectoryChooserTitle = 116,
    kVersionText = 117,
    kLogAbortedText = 124,

    // The command line's summary, usage errors and help.
    kSummaryText = 197,
    kTryHelpText = 198,
    kUsageText = 199,
    kUnknownOptionText = 216,
    kNeedsDirectoryText = 217,
    kLangValueText = 218,
    kNoPathText = 219,
    kAmbiguousOptionText = 229,
    kJobsValueText = 245,
    kHelpOptionsText = 234,
    // The options after --open: they follow kHelpOptionsText.
    kHelpMoreOptionsText = 248,
    // What the command does, and its exit statuses: the help before the options.
    kHelpAboutText = 235,
    // Standard output could not be written (a full disk, a closed pipe).
    kStdoutWriteErrorText = 276,
    // More decoded files than are opened for one input.
    kNotOpenedText = 233,
    // A decoded file that could run code or reach the network is not opened.
    kNotOpenedActiveText = 365,

    // Parts of split posts: each input's stored parts, the inputs deleted after a clean decode,
    // and the posts waiting in their stores (--pending and the summary).
    kStoredPartText = 281,
    kStoredPartsText = 282,
    kStoredPartNoTotalText = 283,
    kStoredPartsNoTotalText = 284,
    kNoneMissingText = 285,
    kNoneMissingYetText = 286,
    kMoreMissingText = 287,
    kLogDeletedText = 288,
    kWaitingPostText = 289,
    kWaitingPostNoTotalText = 290,
    kUnreadableStoreText = 291,
    kPostsWaitingText = 292,
    kSummaryWaitingText = 293,

    // The window, its menus, dialogs and About box.
    kWindowTitle = 200,
    kHintText = 201,
    kCancelButton = 202,
    kFileMenu = 203,
    kDecodeItem = 204,
    kExitItem = 205,
    kEditMenu = 206,
    kCopyItem = 207,
    kPreferencesItem = 208,
    kWindowMenu = 209,
    kShowLogItem = 210,
    kHideLogItem = 211,
    kHelpMenu = 212,
    kContentsItem = 213,
    kAboutItem = 214,
    kLogLabel = 215,
    kDecodeFolderItem = 236,
    kAbortedStatusText = 237,
    kWarningsStatusText = 238,
    kQuitWhileBusyText = 239,
    kPreferencesTitle = 220,
    kDeleteOriginalsBox = 221,
    kFancyMIMEBox = 222,
    kOpenDecodedBox = 223,
    kTimestampedBox = 224,
    kUseDecodeDirectoryBox = 225,
    kDecodeDirectoryLabel = 226,
    kSelectButton = 227,
    kApplyButton = 228,
    kAboutTitle = 230,
    kProductName = 231,
    kCloseButton = 232,

    // The desktop program's own usage and help, the end of a run in its status line and log, and
    // help that cannot be shown.
    kWindowUsageText = 330,
    kWindowTryHelpText = 331,
    kWindowHelpText = 332,
    kCancelledStatusText = 333,
    kLogNotDecodedText = 334,
    kCompleteStatusText = 335,
    kHelpNotOpenedText = 336,
    kHelpMissingText = 337,
};

enum class Language { English, French };

// LC_ALL, then LC_MESSAGES, then LANG: a value starting with "fr" means French.
Language languageFromEnvironment();
Language language();
// Forces a language, for tests and the command line's --lang; the system's error texts follow.
void setLanguage(Language language);
// The locale whose system error texts are in the language; null when the system has none.
locale_t systemTextLocale(Language language);

// The text of an id in the current language; "" for an id without text.
std::string stringText(int id);
