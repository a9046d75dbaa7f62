// The templates and controls of the setup wizards' pages in the language
// bundle (dialogs/<id>.xrc). Chosen once; the templates carry them.
#pragma once

namespace setupres {

// The chooser's page.
inline constexpr int kIntroPage = 4701;
inline constexpr int kIntroText1 = 1002;
inline constexpr int kIntroText2 = 1003;
inline constexpr int kIntroOptionsFile = 1004;  // the six choices, in this order
inline constexpr int kIntroWebClient = 1005;
inline constexpr int kIntroScheduler = 1006;
inline constexpr int kIntroJournal = 1007;
inline constexpr int kIntroSnapImage = 1008;
inline constexpr int kIntroSnapOfs = 1009;
inline constexpr int kIntroNothing = 1010;  // hidden: no choice made

// The completion page.
inline constexpr int kCompletePage = 4702;
inline constexpr int kCompleteText = 1002;
inline constexpr int kCompleteCheck = 1003;

// The snapshot-driver wizard's provider page.
inline constexpr int kSnapProviderPage = 4703;
inline constexpr int kSnapText = 1002;
inline constexpr int kSnapChoiceVss = 1003;  // choices 0, 1, 2
inline constexpr int kSnapChoiceLvsa = 1004;
inline constexpr int kSnapChoiceNone = 1005;
inline constexpr int kSnapRemoveDriver = 1006;

}  // namespace setupres
