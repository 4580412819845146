/*
 * Keeps the password through QtKeychain jobs, each run synchronously by Run in a nested event loop
 * that ends on the job's finished signal or on the time-out. User names and passwords go to the
 * keychain as UTF-8 converted from Windows-1251, and come back the same way. Who deletes a job
 * depends on how Run ended.
 */
#include "techpad/ui/keychain_password_store.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include "platform/cp1251.h"

namespace gate {
namespace {

const QString kService = QStringLiteral("techpad");

QString FromAnsi(const std::string& text) { return QString::fromStdString(Cp1251ToUtf8(text)); }

// Runs `job` until it finishes or the time-out passes. A job that has not
// finished deletes itself when it does; a finished one is the caller's.
enum class JobEnd { kUnfinished, kFailed, kOk };

JobEnd Run(QKeychain::Job* job, std::chrono::milliseconds timeout) {
  // Auto-delete is off so a finished job, with its error and text, can still be read after
  // finished fires.
  job->setAutoDelete(false);
  QEventLoop loop;
  bool finished = false;
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  job->start();
  // The check skips exec when start has already emitted finished, because that quit came before
  // the loop was running.
  if (!finished) loop.exec();
  if (!finished) {
    // The job outlives this call and deletes itself once it finishes; its connection ends with the
    // loop, so the local flag is never touched afterwards.
    job->setAutoDelete(true);
    return JobEnd::kUnfinished;
  }
  return job->error() == QKeychain::NoError ? JobEnd::kOk : JobEnd::kFailed;
}

}  // namespace

bool KeychainPasswordStore::Read(const std::string& user, std::string* password) {
  auto* job = new QKeychain::ReadPasswordJob(kService);
  job->setKey(FromAnsi(user));
  const JobEnd end = Run(job, timeout_);
  if (end == JobEnd::kUnfinished) return false;
  // The password is written only on success; otherwise *password keeps what it held.
  if (end == JobEnd::kOk) *password = Utf8ToCp1251(job->textData().toStdString());
  delete job;
  return end == JobEnd::kOk;
}

bool KeychainPasswordStore::Write(const std::string& user, const std::string& password) {
  auto* job = new QKeychain::WritePasswordJob(kService);
  job->setKey(FromAnsi(user));
  job->setTextData(FromAnsi(password));
  const JobEnd end = Run(job, timeout_);
  if (end == JobEnd::kUnfinished) return false;
  delete job;
  return end == JobEnd::kOk;
}

}  // namespace gate
