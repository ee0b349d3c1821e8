/*
 * Gives value classes a destructor and an empty text to inherit.
 */
#include "templates/template_value.h"

CTemplateValue::~CTemplateValue() = default;

CString CTemplateValue::GetText() {
    return CString();
}
