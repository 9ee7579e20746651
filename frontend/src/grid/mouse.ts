/** The grid's mouse handler (GridMouse). */
import { BasicMouseHandler, DataGrid } from '@lumino/datagrid';

import { FILTER_ZONE } from './look';
import type { IGridHost } from './model';

/** What the mouse asks of the view: its options and the actions of clicks and drags. */
export type MouseHost = Pick<
  IGridHost,
  | 'gridOptions'
  | 'sortBy'
  | 'moveColumn'
  | 'showDropMark'
  | 'openFilter'
  | 'openCellText'
  | 'hover'
>;

type HeaderPress = {
  column: number;
  clientX: number;
  dragging: boolean;
  target: number;
};

/**
 * The grid's mouse: a click on a column header sorts (or opens the filter at
 * the header's right end), a drag moves the column when reordering is on; the
 * body selects rows as the stock handler does. Hovering a cell whose text does
 * not fit shows the whole text as the tooltip.
 */
export class GridMouse extends BasicMouseHandler {
  constructor(private host: MouseHost) {
    super();
  }

  private header: HeaderPress | null = null;

  onMouseDown(grid: DataGrid, event: MouseEvent): void {
    const hit = grid.hitTest(event.clientX, event.clientY);
    if (hit.region === 'corner-header') {
      return;
    }
    if (hit.region === 'column-header' && event.button === 0) {
      // The outer few pixels of a header are the stock resize handles.
      const nearEdge = hit.x <= 5 || hit.width - hit.x <= 5;
      if (!nearEdge) {
        this.header = {
          column: hit.column,
          clientX: event.clientX,
          dragging: false,
          target: hit.column
        };
        event.preventDefault();
        return;
      }
    }
    super.onMouseDown(grid, event);
  }

  onMouseMove(grid: DataGrid, event: MouseEvent): void {
    const press = this.header;
    if (!press) {
      super.onMouseMove(grid, event);
      return;
    }
    if (
      !press.dragging &&
      this.host.gridOptions().enableColumnReorder &&
      Math.abs(event.clientX - press.clientX) > 6
    ) {
      press.dragging = true;
    }
    if (press.dragging) {
      const hit = grid.hitTest(event.clientX, event.clientY);
      const { lx } = grid.mapToLocal(event.clientX, event.clientY);
      let target = press.target;
      if (hit.region === 'column-header' || hit.region === 'body') {
        target = hit.x < hit.width / 2 ? hit.column : hit.column + 1;
        if (target > press.column) {
          target -= 1;
        }
      }
      press.target = Math.max(
        0,
        Math.min(target, grid.columnCount('body') - 1)
      );
      this.host.showDropMark(lx);
    }
  }

  onMouseUp(grid: DataGrid, event: MouseEvent): void {
    const press = this.header;
    if (!press) {
      super.onMouseUp(grid, event);
      return;
    }
    this.header = null;
    this.host.showDropMark(null);
    if (press.dragging) {
      this.host.moveColumn(press.column, press.target);
      return;
    }
    const hit = grid.hitTest(event.clientX, event.clientY);
    if (hit.region !== 'column-header' || hit.column !== press.column) {
      return;
    }
    if (
      hit.width - hit.x <= FILTER_ZONE &&
      this.host.gridOptions().filterable !== false
    ) {
      this.host.openFilter(hit.column, hit);
    } else {
      this.host.sortBy(hit.column);
    }
  }

  release(): void {
    this.header = null;
    this.host?.showDropMark(null);
    super.release();
  }

  onMouseHover(grid: DataGrid, event: MouseEvent): void {
    super.onMouseHover(grid, event);
    this.host.hover(grid.hitTest(event.clientX, event.clientY));
  }

  onMouseLeave(grid: DataGrid, event: MouseEvent): void {
    super.onMouseLeave(grid, event);
    grid.node.removeAttribute('title');
  }

  onMouseDoubleClick(grid: DataGrid, event: MouseEvent): void {
    if (this.host.gridOptions().textSelection) {
      const hit = grid.hitTest(event.clientX, event.clientY);
      if (hit.region === 'body' && this.host.openCellText(hit)) {
        return;
      }
    }
    super.onMouseDoubleClick(grid, event);
  }

  onContextMenu(_grid: DataGrid, _event: MouseEvent): void {
    // the browser's own menu
  }
}
