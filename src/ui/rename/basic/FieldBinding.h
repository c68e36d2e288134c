#pragma once

#include "ui/components/MinimalistDropdowns.h"

// A binding to one field of a value that another binding holds: reading
// gives the field, writing replaces only that field of the whole value.
template <typename Whole, typename Field>
Binding<Field> fieldBinding(Binding<Whole> whole, Field Whole::*field)
{
    return Binding<Field>{[whole, field] { return whole.get().*field; },
                          [whole, field](const Field& value) {
                              Whole changed = whole.get();
                              changed.*field = value;
                              whole.set(changed);
                          }};
}
