#pragma once
// The task stage and state values the stage bar shows. Stages run from 80
// (assigned) to 210 (checked); while in execution a stage is 100 plus the
// percentage done.

// Stages.
inline constexpr int kTaskStageAssigned = 80;
inline constexpr int kTaskStageAcknowledged = 90;
inline constexpr int kTaskStageWorkingOut = 96;
inline constexpr int kTaskStageExecution = 100;
inline constexpr int kTaskStage25 = 125;
inline constexpr int kTaskStage50 = 150;
inline constexpr int kTaskStage75 = 175;
inline constexpr int kTaskStageDone = 200;
inline constexpr int kTaskStageChecked = 210;

// Task states.
inline constexpr int kTaskStateOpen = 0;
inline constexpr int kTaskStatePostponed = 1;
inline constexpr int kTaskStateClosed = 3;
