"""qoz: run untrusted Python against a virtual view of a workspace, then
diff, apply policy and commit durably."""

from qoz._native import (
    ExecutionBudget,
    QozExecutionError,
    QozInternalError,
    QozRecoveryError,
    QozRuntimeError,
    QozStaleError,
    QozStateError,
    ReceiptDetail,
    Receipt,
    RecoveryReport,
    RunMode,
    RunRequest,
    Runtime,
    __version__,
    engine_kind,
    normalize_path,
    version,
)

__all__ = [
    "__version__",
    "QozRuntimeError",
    "QozExecutionError",
    "QozStateError",
    "QozStaleError",
    "QozRecoveryError",
    "QozInternalError",
    "RunMode",
    "ReceiptDetail",
    "ExecutionBudget",
    "RunRequest",
    "Receipt",
    "RecoveryReport",
    "Runtime",
    "version",
    "engine_kind",
    "normalize_path",
]
