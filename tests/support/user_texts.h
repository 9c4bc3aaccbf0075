#ifndef TESTS_SUPPORT_USER_TEXTS_H
#define TESTS_SUPPORT_USER_TEXTS_H
// Every text the bootstrap shows a user, written out here once more, by hand:
// the product's own table and the real boxes and dialogs are compared with
// these literals, so a text changed or swapped in the product cannot agree
// with itself. UTF-8, in the order of the product's UserText ids.
#include <windows.h>

#include <string>

namespace pt {

struct ExpectedText {
    const char* id;
    const char* english;
    const char* chinese;
};

constexpr ExpectedText kUserTexts[] = {
    {"TXT_SETUP_CAPTION", "Pelmo Setup", u8"安装Pelmo智能客户端"},
    {"TXT_SECOND_INSTANCE", "A previous instance is still running. \nPlease try it later.",
     u8"有正在运行的客户端安装程序，请稍候再试。"},
    {"TXT_NOT_ADMIN", "You do not have administrative privileges on this computer, the program can not be installed!",
     u8"您没有管理员权限，无法进行安装操作！"},
    {"TXT_LOW_SPACE", "The disk C must have at least 50M free space to finish the setup.",
     u8"C盘空间不足，安装要求C盘必须有50M以上的空间。"},
    {"TXT_UPDATER_RUNNING", "A previous instance is still running. \nPlease try it later.",
     u8"客户端正在升级定制信息，请稍后再试。"},
    {"TXT_PWD_CAPTION", "Uninstall Password", u8"卸载密码"},
    {"TXT_PWD_PROMPT",
     "The client is protected by a password. Please input the password to proceed with the client upgrade.",
     u8"已安装的客户端受密码保护，需要输入卸载密码才能进行升级。请输入密码："},
    {"TXT_PWD_OK", "OK", u8"确定"},
    {"TXT_PWD_CANCEL", "Cancel", u8"取消"},
    {"TXT_PWD_WRONG", "Wrong password. Please try again:", u8"密码错误，请重新输入："},
    {"TXT_PWD_LIMIT_CAPTION", "Wrong Password", u8"密码错误"},
    {"TXT_PWD_LIMIT",
     "You have input wrong passwords for the maximum number of times. The installation wizard is about to abort...",
     u8"超过最大密码错误重试次数，安装程序即将退出。"},
};

enum ExpectedTextIndex {
    EXP_SETUP_CAPTION,
    EXP_SECOND_INSTANCE,
    EXP_NOT_ADMIN,
    EXP_LOW_SPACE,
    EXP_UPDATER_RUNNING,
    EXP_PWD_CAPTION,
    EXP_PWD_PROMPT,
    EXP_PWD_OK,
    EXP_PWD_CANCEL,
    EXP_PWD_WRONG,
    EXP_PWD_LIMIT_CAPTION,
    EXP_PWD_LIMIT,
    EXP_COUNT
};
static_assert(sizeof kUserTexts / sizeof kUserTexts[0] == EXP_COUNT, "one row per user text");

// The text a user sees now: Chinese when the system default language is 2052.
inline std::string Expected(ExpectedTextIndex i)
{
    return GetSystemDefaultLangID() == 2052 ? kUserTexts[i].chinese : kUserTexts[i].english;
}

// What an unattended run writes to the setup log where a gate would show its
// box: the box's text as one line, in the box's language.
constexpr ExpectedText kGateLogLines[] = {
    {"TXT_SECOND_INSTANCE", "A previous instance is still running. Please try it later.",
     u8"有正在运行的客户端安装程序，请稍候再试。"},
    {"TXT_NOT_ADMIN", "You do not have administrative privileges on this computer, the program can not be installed!",
     u8"您没有管理员权限，无法进行安装操作！"},
    {"TXT_LOW_SPACE", "The disk C must have at least 50M free space to finish the setup.",
     u8"C盘空间不足，安装要求C盘必须有50M以上的空间。"},
    {"TXT_UPDATER_RUNNING", "A previous instance is still running. Please try it later.",
     u8"客户端正在升级定制信息，请稍后再试。"},
};

// UTF-8 text in the system code page, as the logs hold it.
inline std::string InAnsiCodePage(const std::string& utf8)
{
    if (utf8.empty())
        return utf8;
    std::wstring w(utf8.size(), L'\0');
    w.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &w[0], (int)w.size()));
    std::string out(w.size() * 2, '\0');
    out.resize(WideCharToMultiByte(CP_ACP, 0, w.data(), (int)w.size(), &out[0], (int)out.size(), NULL, NULL));
    return out;
}

// The log line for the gate whose box shows text i, in the system code page.
inline std::string ExpectedGateLogLine(ExpectedTextIndex i)
{
    for (const ExpectedText& t : kGateLogLines)
        if (std::string(t.id) == kUserTexts[i].id)
            return InAnsiCodePage(GetSystemDefaultLangID() == 2052 ? t.chinese : t.english);
    return "(no gate shows " + std::string(kUserTexts[i].id) + ")";
}

} // namespace pt
#endif
