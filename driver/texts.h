#ifndef DRIVER_TEXTS_H
#define DRIVER_TEXTS_H
#include <windows.h>

// Every text the bootstrap shows a user, in English and Simplified Chinese.
enum UserText {
    TXT_SETUP_CAPTION,
    TXT_SECOND_INSTANCE,
    TXT_NOT_ADMIN,
    TXT_LOW_SPACE,
    TXT_UPDATER_RUNNING,
    TXT_PWD_CAPTION,
    TXT_PWD_PROMPT,
    TXT_PWD_OK,
    TXT_PWD_CANCEL,
    TXT_PWD_WRONG,
    TXT_PWD_LIMIT_CAPTION,
    TXT_PWD_LIMIT,
    TXT_COUNT
};

// Chinese is chosen when the system default language is 2052 (Chinese, PRC);
// asked anew each time a text is shown.
int IsChineseUi();
const wchar_t* UserTextIn(UserText id, int chinese);
const wchar_t* GetUserText(UserText id);

// A message box with no owner, one OK button and the warning icon; caption and
// text in the language of the moment.
void ShowSetupMessage(UserText text);
#endif
