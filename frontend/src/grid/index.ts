/**
 * "ZdoGridModel"/"ZdoGridView" of the module "zandoro" (kernel side: ZdoGrid of
 * zandoro.grid, made by show_grid).
 *
 * The grid is JupyterLab's own canvas data grid (@lumino/datagrid, shared with
 * the host application, so the extension does not ship a grid of its own). The
 * view never holds the whole frame: its data model asks the kernel for tiles of
 * PAGE_ROWS rows and BLOCK_FIELDS columns as they come into view, keeps at most
 * MAX_TILES of them, and drops every tile when the kernel's `data_version`
 * changes (sort, filter, new frame). The grid paints its cells itself (see
 * paintCellsDirectly in view.ts). Sorting, filtering and edits are done by the kernel; the
 * view sends the user's clicks and shows the state the kernel reports
 * (`sort_by`, `filters`, `field_names`, `row_count`).
 *
 * Every cell and header text is drawn as text on the canvas or put into the
 * page with textContent: nothing of the data is ever parsed as HTML.
 *
 * With the grid option `textSelection`, a double-click on a text cell opens its
 * whole text in a box where part of it can be selected; the box's "Suggestions"
 * button sends the selected part to the kernel ("text_selected").
 *
 * Custom messages of other types than the grid's own reach the handler
 * registered for their type with registerGridMessageHandler (once per model,
 * whatever the number of views); messages of unknown types are ignored. Once
 * the server dropped messages of the kernel to the page and the kernel is idle
 * again, the views ask again for the rows they still wait for, and what is
 * registered with registerGridCatchUp runs for every grid.
 *
 * The files of this folder: model.ts (the messages, "ZdoGridModel" and
 * IGridHost, what the other files need of the view), pagedmodel.ts (the tiles
 * asked of the kernel), look.ts (colours and header renderer), mouse.ts
 * (header clicks and drags, tooltips), filterbox.ts (a column's filter box and
 * a cell's whole text), view.ts ("ZdoGridView", the only file that knows the
 * others) and answers.ts (requests that wait too long for the kernel's answer
 * are said over the grid).
 */
export {
  registerGridCatchUp,
  registerGridMessageHandler,
  ZdoGridModel,
  type GridMessageHandler,
  type IGridMessage
} from './model';
export { ZdoGridView } from './view';
