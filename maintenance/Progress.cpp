/*
 * Holds the state of the running operation for another thread to read, and turns a copy of it into
 * one line of text. The operation calls begin, lineRead as output arrives, finish when the
 * server's work is over, and then end; a snapshot may be taken at any point between. The mutex
 * guards every field but the line counter, which is atomic so that counting takes no lock.
 */
#include <cstdio>

#include "maintenance/Operations.h"

namespace dbtool::maintenance {

void OperationProgress::begin(Phase phase, std::string file, std::uint64_t expectedBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = phase;
    file_ = std::move(file);
    expected_ = expectedBytes;
    started_ = std::chrono::steady_clock::now();
    finished_ = failed_ = false;
    final_ = 0;
    lines_.store(0, std::memory_order_relaxed);
}

void OperationProgress::finish(bool done, std::uint64_t writtenBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a begun phase there is no start time to measure from, so the call is ignored.
    if (phase_ == Phase::Idle) return;
    // Only the first call fixes the time and the size. A later finish(false), made when the file
    // may already be renamed or removed, changes the outcome and keeps the figures.
    if (!finished_) {
        elapsedAtFinish_ = std::chrono::steady_clock::now() - started_;
        final_ = writtenBytes;
    }
    finished_ = true;
    // Failure sticks: finish(true) after finish(false) leaves the step failed.
    failed_ = failed_ || !done;
}

void OperationProgress::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The file name and the figures stay until the next begin; snapshot reports an elapsed time of
    // zero while idle.
    phase_ = Phase::Idle;
}

OperationProgress::Snapshot OperationProgress::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Snapshot s;
    s.phase = phase_;
    s.file = file_;
    s.expectedBytes = expected_;
    if (phase_ != Phase::Idle) s.elapsed = finished_ ? elapsedAtFinish_ : std::chrono::steady_clock::now() - started_;
    s.finished = finished_;
    s.failed = failed_;
    s.finalBytes = final_;
    s.lines = lines_.load(std::memory_order_relaxed);
    return s;
}

namespace {

std::string clockText(std::chrono::steady_clock::duration d) {
    const long long total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    char buf[32];
    // 3725 seconds give 1:02:05, and 125 seconds give 2:05.
    if (total >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", total / 60, total % 60);
    return buf;
}

std::string sizeText(std::uint64_t bytes) {
    char buf[32];
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (mb >= 1024.0)
        std::snprintf(buf, sizeof buf, "%.1f ГБ", mb / 1024.0);
    else if (mb >= 10.0)
        std::snprintf(buf, sizeof buf, "%.0f МБ", mb);
    else
        std::snprintf(buf, sizeof buf, "%.1f МБ", mb);
    return buf;
}

}  // namespace

ProgressLine DescribeProgress(const OperationProgress::Snapshot& s, std::uint64_t writtenBytes) {
    ProgressLine line;
    const char* what = nullptr;
    switch (s.phase) {
        case OperationProgress::Phase::Idle: return line;
        case OperationProgress::Phase::Backup: what = "Резервное копирование"; break;
        case OperationProgress::Phase::Restore: what = "Восстановление"; break;
        case OperationProgress::Phase::Waiting:
            line.text = "Ожидание: сервер ещё держит файл " + s.file + " прошлого восстановления, " +
                        clockText(s.elapsed);
            return line;
        case OperationProgress::Phase::Statistics:
            line.text = "Статистика: " + clockText(s.elapsed) + ", прочитано строк: " + std::to_string(s.lines);
            return line;
    }
    // Only Backup and Restore get this far, so `what` is set.
    line.text = std::string(what) + ": " + clockText(s.elapsed);
    if (s.finished) {
        // The file may be gone or renamed by now: nothing more is measured.
        line.text += s.failed ? ", не завершено" : ", записано " + sizeText(s.finalBytes);
        return line;
    }
    line.text += ", записано " + sizeText(writtenBytes);
    // An estimate, never a promise: it stops short of 100 until the end, and
    // once the work has outgrown it only the time and the bytes are shown.
    if (s.expectedBytes > 0 && writtenBytes <= s.expectedBytes) {
        // Multiplied before dividing, as the integer quotient alone would be 0 until the end: 150
        // of 200 bytes give 75, and 200 of 200 give 100, cut to 99.
        const std::uint64_t p = writtenBytes * 100 / s.expectedBytes;
        line.percent = static_cast<int>(p > 99 ? 99 : p);
        line.text += " из ~" + sizeText(s.expectedBytes) + " (" + std::to_string(line.percent) + " %)";
    }
    return line;
}

}  // namespace dbtool::maintenance
