/*
 * Raises the model's progress a little on each timer tick, starting from whatever value the model
 * then holds. Progress and state are written together, so both carry the same number. It stops
 * itself when the model is gone, has left the metadata phase or can rise no further.
 */
#include "ui/export/MetadataProgressSmoother.h"

#include "ui/export/ExportViewModel.h"

#include <algorithm>

std::optional<double> MetadataProgressSmoother::nextValue(double progress, double step)
{
    const double next = std::min(progress + step, ceiling);
    if (next > progress)
        return next;
    return std::nullopt;
}

// The step is fixed here: from 0.2 it is 0.65 / 48, about 0.0135.
MetadataProgressSmoother::MetadataProgressSmoother(ExportViewModel* model, double fromFraction, QString text,
                                                   QObject* parent)
    : QObject(parent), m_model(model), m_step((ceiling - fromFraction) / steps), m_text(std::move(text))
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &MetadataProgressSmoother::tick);
    m_timer.start();
}

void MetadataProgressSmoother::tick()
{
    if (!m_model || !m_model->state().is<ExportState::MetadataProgress>()) {
        stop();
        return;
    }
    const std::optional<double> next = nextValue(m_model->progress(), m_step);
    if (!next) {
        stop();
        return;
    }
    m_model->setProgress(*next);
    m_model->setState(ExportState::MetadataProgress{ProgressInfo{*next, m_text}});
}
