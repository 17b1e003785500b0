#include "core/worker.h"

namespace sheetfold
{

Worker::Worker() : signals(new SignalsManager)
{
    setAutoDelete(true);
}

Worker::~Worker()
{
    signals->deleteLater();
}

void Worker::run()
{
    try
    {
        work();
    }
    catch (...)
    {
        if (!result_sent_)
        {
            const ErrorInfo error = current_error(name());
            try
            {
                fail(error);
            }
            catch (...)
            {
                // Reporting itself failed (out of memory): nothing more can be done here.
            }
        }
    }
}

} // namespace sheetfold
