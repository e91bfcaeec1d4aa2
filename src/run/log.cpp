#include "run/log.h"

#include <ctime>

namespace ph {

TLog::~TLog()
{
    Close();
}

bool TLog::Open(const std::string& fileName)
{
    Close();
    File = std::fopen(fileName.c_str(), "a");
    return File != nullptr;
}

void TLog::Close()
{
    if (File)
        std::fclose(File);
    File = nullptr;
}

void TLog::WriteLog(const std::string& text)
{
    if (Listener)
        Listener(text);
    if (!File)
        return;
    std::fputs(text.c_str(), File);
    std::fputc('\n', File);
    std::fflush(File);
}

std::string LogTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[128];
    if (std::strftime(text, sizeof text, "%x %X", &local) == 0)
        return {};
    return text;
}

}  // namespace ph
