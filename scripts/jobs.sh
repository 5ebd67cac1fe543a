#!/usr/bin/env bash
# Prints how many build and test jobs to run: QV_JOBS when set, else the cores
# this process may use (its CPU affinity, as nproc reports it), lowered to the
# CPU quota of its control group when one is set.
set -euo pipefail
if [ -n "${QV_JOBS:-}" ]; then
  echo "$QV_JOBS"
  exit 0
fi
jobs=$(nproc)
quota=""
if [ -r /sys/fs/cgroup/cpu.max ]; then
  read -r max period < /sys/fs/cgroup/cpu.max || true
  [ "${max:-max}" != max ] && quota=$(( (max + period - 1) / period ))
elif [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ] && [ -r /sys/fs/cgroup/cpu/cpu.cfs_period_us ]; then
  max=$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us)
  period=$(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us)
  [ "$max" -gt 0 ] && quota=$(( (max + period - 1) / period ))
fi
if [ -n "$quota" ] && [ "$quota" -ge 1 ] && [ "$quota" -lt "$jobs" ]; then
  jobs=$quota
fi
echo "$jobs"
