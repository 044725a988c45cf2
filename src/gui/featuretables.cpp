/*
 * Builds the value-and-text tables for four camera features from the camera's feature info. Each
 * table is built once on first use and kept for the rest of the program. It also looks up a
 * value's position in a table.
 */
#include "gui/featuretables.h"

#include "camera/features.h"

namespace {

FeatureTable tableOf(lumora::camera::Feature id)
{
    FeatureTable table;
    // Entries keep the order of the feature's choices, so that order is the combo-box index.
    for (const lumora::camera::Choice &choice : lumora::camera::featureInfo(id).choices)
        table.append({choice.value, choice.label});
    return table;
}

} // namespace

const FeatureTable &antiFlickerTable()
{
    // A function-local static is built on the first call only and reused by every later call.
    static const FeatureTable table = tableOf(lumora::camera::Feature::AntiFlicker);
    return table;
}

const FeatureTable &trackModeTable()
{
    static const FeatureTable table = tableOf(lumora::camera::Feature::Tracking);
    return table;
}

const FeatureTable &trackEffectTable()
{
    static const FeatureTable table = tableOf(lumora::camera::Feature::TrackingEffect);
    return table;
}

const FeatureTable &trackSpeedTable()
{
    static const FeatureTable table = tableOf(lumora::camera::Feature::TrackingSpeed);
    return table;
}

int featureIndexOf(const FeatureTable &table, int value)
{
    // A linear scan; when a value appears twice, the first position wins.
    for (int i = 0; i < table.size(); ++i)
        if (table[i].value == value)
            return i;
    return -1;
}
