/*
 * Checks two kinds of lookup: a command code to its log name and its client label, and a result
 * code to its text. Each test walks a table of literal rows and traces the code, so that a failure
 * names its row. The rows mix named codes with gaps and out-of-range values, because the fallbacks
 * are part of the expected output too.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/core/cp1251.h"
#include "protocol/commands.h"
#include "protocol/results.h"

namespace {

TEST(Names, ServerLogNamesAndClientLabels) {
  struct Row {
    int code;
    const char* name;
    const char* label;
  };
  // The two columns are separate mappings, so a code may be named in one and fall back in the
  // other: C_CHECK has the label "UnknownCMD9", while C_MODIFYPACKAGESTATUS has the log name
  // "C_CMD55". A fallback ends in the decimal code, sign included for -1.
  const Row rows[] = {
      {0, "C_CMD0", "cmd0"},
      {C_OK, "C_OK", "cmdOK"},
      {C_ERROR, "C_ERROR", "cmdERR"},
      {C_CHUID, "C_CHUID", "cmdAnswer"},
      {C_CHECK, "C_CHECK", "UnknownCMD9"},
      {C_CHLIFETIME, "C_CHLIFETIME", "cmdChLifeTime"},
      {C_HTTP, "C_HTTP", "cmdHTTP"},
      {15, "C_CMD15", "UnknownCMD15"},
      {C_NEWMAILBOX, "C_NEWMAILBOX", "cmdGetMailT"},
      {C_GETMAILT, "C_GETMAILT", "UnknownCMD26"},
      {C_GETHISTORY, "C_GETHISTORY", "cmdGetHistoryByTime"},
      {C_POSTIPM, "C_POSTIPM", "cmdSubscribers"},
      {C_FETCHPM4, "C_FETCHPM4", "UnknownCMD46"},
      {C_SUBSCRIBEPM4, "C_SUBSCRIBEPM4", "UnknownCMD49"},
      {C_SYNC, "C_SYNC", "cmdModifyDocStatus"},
      {C_MODIFYPACKAGESTATUS, "C_CMD55", "cmdModifyPackageStatus"},
      {57, "C_CMD57", "UnknownCMD57"},
      {C_CHANGESIDESCOUNT, "C_CMD71", "cmdChangeSidesCount"},
      {C_HELLO, "C_HELLO", "cmdHello"},
      {83, "C_CMD83", "UnknownCMD83"},
      {255, "C_CMD255", "UnknownCMD255"},
      {-1, "C_CMD-1", "UnknownCMD-1"},
      {C_READY, "C_READY", "UnknownCMD1000"},
      {C_HTTPAUTH, "C_HTTPAUTH", "UnknownCMD1016"},
      {1017, "C_CMD1017", "UnknownCMD1017"},
      {C_FINISH, "C_FINISH", "UnknownCMD1999"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(kyv_cmd_name(r.code), r.name);
    EXPECT_EQ(kyv_cmd_label(r.code), r.label);
  }
}

TEST(Names, ResultTexts) {
  struct Row {
    int code;
    const char* utf8;
  };
  // Codes 0 and 64 expect the generic text with the number in brackets, while gaps such as 36 and
  // 51 expect an empty string.
  const Row rows[] = {
      {-1, "Неизвестная ошибка [-1]"},
      {0, "Неизвестная ошибка [0]"},
      {1, "Неизвестная ошибка"},
      {2, "Неизвестная команда"},
      {11, "Неверный пароль"},
      {20, "Сжатые данные повреждены"},
      {35, "Пользователь заблокирован"},
      {36, ""},
      {39, ""},
      {40, "объект не изменился"},
      {45, "у Вас нет прав выхода в \"Онлайн\""},
      {46, ""},
      {50, "Необходимо обновить версию приложения"},
      {51, ""},
      {59, ""},
      {60, "Внутренняя ошибка сервера"},
      {62, "Внутренняя ошибка сервера, хранение данных"},
      {63, "Внутренняя ошибка сервера, сертификаты и подписи"},
      {64, "Неизвестная ошибка [64]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(kyv_result_text(r.code), W(r.utf8));
  }
  // The texts are windows-1251 bytes: "Н" is 0xCD.
  EXPECT_EQ(kyv_result_text(11)[0], '\xCD');
}

}  // namespace
