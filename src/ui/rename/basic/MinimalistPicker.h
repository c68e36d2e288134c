#pragma once

#include "ui/components/MinimalistDropdowns.h"

#include <optional>

// The compact chooser of the rename option sections: the shared minimalist
// dropdown over one flat list of choices, with a check at the current one.
// The selection need not be one of the choices: the face still names it and
// no menu item carries the check. The host calls refresh() after it changes
// the selection by itself.
template <typename T>
class MinimalistPicker : public MinimalistDropdownText<T> {
public:
    using Label = typename MinimalistDropdownText<T>::Label;

    MinimalistPicker(Binding<T> selection, QList<T> options, Label label,
                     std::optional<QString> accessibilityLabel = std::nullopt, QWidget* parent = nullptr)
        : MinimalistDropdownText<T>(std::move(selection), std::move(options), std::move(label), {},
                                    std::move(accessibilityLabel), std::nullopt, parent)
    {
    }
};
