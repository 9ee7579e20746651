"""Shared helpers of zandoro's forms and views."""

# utils and error first: later helper modules import the widget modules, which
# must be able to import these two without a loop.
from zandoro.helper.error import ZandoroError
from zandoro.helper.utils import (
    DF_NEW,
    DF_OLD,
    VSpace,
    collapsible_notification,
    exec_code,
    execute_async_after_10ms,
    list_to_string,
    log_action,
    log_error,
    log_jupyter_action,
    log_view,
    notification,
    replace_code_placeholder,
    return_styled_df_as_widget,
    safe_cast,
)
from zandoro.helper.names import check_variable_name, is_valid_variable_name

# The outlets, after utils and error, which they use; before the bases, whose
# tab section builds tab outlets.
from zandoro.helper.panelports import (
    ErrorModal,
    FullParentModal,
    LoaderModal,
    SideWindow,
    TabWindow,
    Window,
    WindowToBeOverriden,
    WindowWithLoaderAndErrorModal,
    show_loader_and_maybe_error_modal,
)
from zandoro.helper.viewable import TabViewable, Viewable
from zandoro.helper.transformation import Transformation
from zandoro.helper.tabsection import TabSection
