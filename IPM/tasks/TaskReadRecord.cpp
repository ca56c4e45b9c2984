/*
 * Binds the shared read-mark builder and parser to the task layout, so writing and reading agree
 * on header byte and entry form.
 */
#include "IPM/tasks/TaskReadRecord.h"

std::string BuildReadMarkRecord(const std::vector<TTaskReadMark>& marks, std::vector<TTaskReadMark>* written)
{
  return BuildReadMarks(kTaskReadLayout, marks, written);
}

bool ParseReadMarkRecord(std::string_view record, std::vector<TTaskReadMark>& marks, bool (*stop)(void*),
                         void* stopArg)
{
  return ParseReadMarks(kTaskReadLayout, record, marks, stop, stopArg);
}
