#pragma once

#include "core/error_info.h"
#include "core/signals_manager.h"

#include <QRunnable>
#include <QString>

#include <memory>

namespace sheetfold
{

// The shape every background worker follows: construct it with all its inputs on the
// user-interface thread (which also creates its SignalsManager), connect `signals`,
// hand it to a pool. `run` calls `work` inside one catch-all, so no failure leaves the
// pool thread; a failure is reported once through `fail` unless a result was already sent.
class Worker : public QRunnable
{
  public:
    Worker();
    ~Worker() override;
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void run() final;

    // Owned by the worker; deleted on its own thread after the worker is gone, so
    // signals already queued still reach their receivers.
    SignalsManager *signals;

  protected:
    virtual void work() = 0;
    // Emits the worker's failure signal.
    virtual void fail(const ErrorInfo &error) = 0;
    // A short name for the trace ("WorkerLoadFiles").
    virtual QString name() const = 0;
    // Call right before emitting the result signal: afterwards no failure is reported.
    void result_sent() { result_sent_ = true; }

  private:
    bool result_sent_ = false;
};

} // namespace sheetfold
